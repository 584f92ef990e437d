/*
 * Turns an instrument file into groups and zones, then searches the disk for the samples those
 * zones name. read() settles sampleFound for embedded samples only, so locateSamples() has to run
 * before missingSamples(), or all zones on disk count as missing. Both searches share
 * resolvedPath, which read() fills from the zone's own path and the instrument's location.
 */
#include "InstrumentSummary.h"

#include "instrument/InstrumentReader.h"
#include "platform/FileIO.h"
#include "processor/CDUN.h"

#include <algorithm>

juce::Result InstrumentSummary::read (const juce::File& instrumentFile, InstrumentSummary& result)
{
    const juce::String path = instrumentFile.getFullPathName();
    if (instrumentFile.isDirectory())
        return juce::Result::fail (path + ": is a folder, not an instrument file");
    if (! instrumentFile.exists())
        return juce::Result::fail (path + ": cannot open the instrument file (no such file)");
    // Tested before the reader opens the file, because opening a pipe can block until something
    // writes to it.
    if (! platform::isRegularFile (path.toStdString()))
        return juce::Result::fail (path + ": is not a regular file (a pipe or a device), not an instrument file");

    InstrumentListing listing;
    std::string reason;
    if (! InstrumentReader::list (path.toStdString(), listing, reason))
        return juce::Result::fail (path + ": " + juce::String::fromUTF8 (reason.c_str()));

    InstrumentSummary summary;
    summary.file = instrumentFile;
    // Moves the header part alone, so listing.groups is still intact for the loop below.
    static_cast<InstrumentHeader&> (summary) = std::move (static_cast<InstrumentHeader&> (listing));

    for (auto& listedGroup : listing.groups)
    {
        auto& group = summary.groups.emplace_back();
        group.name = std::move (listedGroup.name);
        group.settings = listedGroup.settings;

        for (auto& listedZone : listedGroup.zones)
        {
            Zone zone;
            static_cast<InstrumentListing::Zone&> (zone) = std::move (listedZone);
            // An embedded sample has no file to look for: it counts as found when it holds at
            // least one frame and one channel.
            if (zone.embedded)
                zone.sampleFound = zone.embeddedFrames > 0 && zone.embeddedChannels > 0;
            else
                zone.resolvedPath = juce::String::fromUTF8 (
                    InstrumentReader::resolveSamplePath (zone.samplePath, path.toStdString()).c_str());
            group.zones.push_back (std::move (zone));
        }
    }

    // Assigned last, so a failed read leaves the caller's object as it was.
    result = std::move (summary);
    return juce::Result::ok();
}

void InstrumentSummary::locateSamples (const juce::File& samplesFolder)
{
    for (auto& group : groups)
        for (auto& zone : group.zones)
        {
            if (zone.embedded)
                continue;

            // Clears the answer of an earlier call, so that a second search with another folder
            // starts afresh.
            zone.foundAt.clear();
            const juce::String& resolved = zone.resolvedPath;
            // A pipe or a device at the sample's path is not a sample: the player does not open it.
            if (juce::File::isAbsolutePath (resolved) && platform::isRegularFile (resolved.toStdString()))
                zone.foundAt = resolved;

            // Split at the last separator (a backslash too on Windows).
            const int cut = std::max (resolved.lastIndexOfChar ('/'), resolved.lastIndexOfChar ('\\'));
            // For "/a/b/kick.wav" cut is 4, giving "kick.wav" and the parent "/a/b". Without a
            // separator cut is -1 and the whole string is the name.
            const juce::String sampleName = resolved.substring (cut + 1);
            const juce::String parent = cut >= 0 ? resolved.substring (0, cut) : juce::String();

            // For "/kick.wav" the parent is empty, hence not absolute, and no search of the whole
            // disk starts.
            if (zone.foundAt.isEmpty() && juce::File::isAbsolutePath (parent))
                zone.foundAt = CDUN::findSampleFile (parent, sampleName);

            if (zone.foundAt.isEmpty() && samplesFolder != juce::File())
                zone.foundAt = CDUN::findSampleFile (samplesFolder.getFullPathName(), sampleName);

            zone.sampleFound = zone.foundAt.isNotEmpty();
        }
}

juce::StringArray InstrumentSummary::missingSamples() const
{
    juce::StringArray missing;
    for (const auto& group : groups)
        for (const auto& zone : group.zones)
            if (! zone.sampleFound)
                missing.addIfNotAlreadyThere (zone.embedded ? juce::String::fromUTF8 (zone.samplePath.c_str()) : zone.resolvedPath);
    return missing;
}

int InstrumentSummary::zoneCount() const
{
    int count = 0;
    for (const auto& group : groups)
        count += (int) group.zones.size();
    return count;
}
