#include "InstrumentSummary.h"

#include "instrument/InstrumentReader.h"
#include "platform/FileIO.h"
#include "processor/CDUN.h"

#include <array>
#include <cstring>
#include <map>

namespace
{
    constexpr int maxStringBytes = 1023;
    constexpr int maxLayoutBytes = 52428799;
    constexpr std::int64_t embeddedHeaderBytes = 24;

    /** Bounds-checked little-endian reads. A read that meets the end of the file marks the input
        as ended and reads nothing; an impossible value marks it invalid with a reason. */
    class Input
    {
    public:
        explicit Input (juce::FileInputStream& source) : stream (source) {}

        bool ended() const { return hasEnded; }
        bool invalid() const { return reason.isNotEmpty(); }
        const juce::String& invalidReason() const { return reason; }
        bool usable() const { return ! hasEnded && ! invalid(); }
        std::int64_t remaining() const { return stream.getNumBytesRemaining(); }
        std::int64_t position() const { return stream.getPosition(); }

        void markEnded() { hasEnded = true; }

        void fail (const juce::String& why)
        {
            if (reason.isEmpty())
                reason = why;
        }

        bool readBytes (void* destination, size_t numBytes)
        {
            if (! usable() || remaining() < (std::int64_t) numBytes)
            {
                hasEnded = true;
                return false;
            }
            return stream.read (destination, (int) numBytes) == (int) numBytes;
        }

        template <typename Record>
        bool readRecord (Record& record)
        {
            return readBytes (&record, sizeof (Record));
        }

        std::int32_t readInt32()
        {
            std::array<std::uint8_t, 4> b {};
            if (! readBytes (b.data(), b.size()))
                return 0;
            return (std::int32_t) ((std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16)
                                   | ((std::uint32_t) b[3] << 24));
        }

        std::int64_t readInt64()
        {
            std::array<std::uint8_t, 8> b {};
            if (! readBytes (b.data(), b.size()))
                return 0;
            std::uint64_t value = 0;
            for (int i = 7; i >= 0; --i)
                value = (value << 8) | b[(size_t) i];
            return (std::int64_t) value;
        }

        std::int32_t readCount (const char* what)
        {
            const std::int32_t count = readInt32();
            if (count < 0)
                fail (juce::String ("negative ") + what + " (" + juce::String (count) + ")");
            return count < 0 ? 0 : count;
        }

        /** A zero-terminated string of at most limit bytes before the zero. */
        std::string readString (int limit, const char* what)
        {
            std::string text;
            while (usable())
            {
                char c = 0;
                if (! readBytes (&c, 1))
                    return {};
                if (c == 0)
                    return text;
                if ((int) text.size() >= limit)
                {
                    fail (juce::String (what) + " longer than " + juce::String (limit) + " bytes");
                    return {};
                }
                text.push_back (c);
            }
            return {};
        }

        void skip (std::int64_t numBytes)
        {
            if (! usable())
                return;
            if (numBytes > remaining())
            {
                hasEnded = true;
                return;
            }
            stream.setPosition (position() + numBytes);
        }

    private:
        juce::FileInputStream& stream;
        bool hasEnded = false;
        juce::String reason;
    };
} // namespace

juce::Result InstrumentSummary::read (const juce::File& instrumentFile, InstrumentSummary& result)
{
    const juce::String path = instrumentFile.getFullPathName();
    if (instrumentFile.isDirectory())
        return juce::Result::fail (path + ": is a folder, not an instrument file");
    if (instrumentFile.exists() && ! platform::isRegularFile (path.toStdString()))
        return juce::Result::fail (path + ": is not a regular file (a pipe or a device), not an instrument file");

    juce::FileInputStream stream (instrumentFile);
    if (! stream.openedOk())
        return juce::Result::fail (path + ": cannot open the instrument file (" + stream.getStatus().getErrorMessage() + ")");

    InstrumentSummary summary;
    summary.file = instrumentFile;
    Input input (stream);

    std::array<char, 4> magic {};
    if (! input.readBytes (magic.data(), magic.size()) || std::memcmp (magic.data(), "KWT ", 4) != 0)
        return juce::Result::fail (path + ": not an instrument file (it does not start with \"KWT \")");

    summary.version = input.readInt32();
    if (input.ended())
        return juce::Result::fail (path + ": not an instrument file (it ends inside its header)");
    if (summary.version < minimumVersion)
        return juce::Result::fail (path + ": instrument format version " + juce::String (summary.version)
                                   + " is too old (" + juce::String (minimumVersion) + " or later is needed)");

    std::uint8_t embeddedFlag = 0;
    input.readBytes (&embeddedFlag, 1);
    summary.embedded = embeddedFlag != 0;
    summary.name = input.readString (maxStringBytes, "name");
    summary.vendor = input.readString (maxStringBytes, "vendor");
    input.readRecord (summary.settings);
    input.readString (maxStringBytes, "extra text");

    summary.imageBytes = input.readCount ("picture size");
    input.skip (summary.imageBytes);
    summary.layoutBytes = (std::int64_t) input.readString (maxLayoutBytes, "layout").size();

    const std::int32_t reservedCount = input.readCount ("reserved string count");
    for (int i = 0; i < reservedCount && input.usable(); ++i)
        input.readString (maxStringBytes, "reserved string");

    // The loader steps over embedded data by the instrument's storage width, not the sample's.
    const std::int64_t bytesPerValue = summary.settings.storedSampleStorage16 != 0 ? 2 : 4;
    std::map<std::string, Zone> firstEmbedded;

    const std::int32_t groupCount = input.readCount ("group count");
    for (int g = 0; g < groupCount && input.usable(); ++g)
    {
        Group group;
        group.name = input.readString (maxStringBytes, "group name");
        if (! input.readRecord (group.settings))
            break;

        const std::int32_t zoneCount = input.readCount ("zone count");
        for (int z = 0; z < zoneCount && input.usable(); ++z)
        {
            Zone zone;
            zone.samplePath = input.readString (maxStringBytes, "sample path");
            if (! input.usable())
                break;

            if (summary.embedded)
            {
                zone.embedded = true;
                if (auto known = firstEmbedded.find (zone.samplePath); known != firstEmbedded.end())
                {
                    zone.embeddedFrames = known->second.embeddedFrames;
                    zone.embeddedChannels = known->second.embeddedChannels;
                    zone.embeddedSampleRate = known->second.embeddedSampleRate;
                }
                else
                {
                    input.readInt32(); // bytes per sample, as the source sees it
                    zone.embeddedSampleRate = input.readInt32();
                    zone.embeddedChannels = input.readInt32();
                    input.readInt32();
                    zone.embeddedFrames = input.readInt64();
                    if (zone.embeddedFrames < 0 || zone.embeddedChannels < 0)
                        input.fail ("negative embedded sample size");
                    if (! input.usable())
                        break;

                    const std::int64_t room = input.remaining() / bytesPerValue;
                    if (zone.embeddedChannels > 0 && zone.embeddedFrames > room / zone.embeddedChannels)
                    {
                        input.markEnded(); // the data runs past the end of the file
                        break;
                    }

                    input.skip (zone.embeddedFrames * zone.embeddedChannels * bytesPerValue);
                    firstEmbedded.emplace (zone.samplePath, zone);
                }
                zone.sampleFound = zone.embeddedFrames > 0 && zone.embeddedChannels > 0;
            }
            else
            {
                zone.resolvedPath = juce::String::fromUTF8 (
                    InstrumentReader::resolveSamplePath (zone.samplePath, path.toStdString(), '/').c_str());
            }

            if (! input.readRecord (zone.settings))
                break;

            group.zones.push_back (std::move (zone));
        }

        summary.groups.push_back (std::move (group));
    }

    if (input.invalid())
        return juce::Result::fail (path + ": damaged instrument file (" + input.invalidReason() + ")");

    summary.complete = ! input.ended();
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

            zone.foundAt.clear();
            const juce::String& resolved = zone.resolvedPath;
            if (juce::File::isAbsolutePath (resolved) && juce::File (resolved).existsAsFile())
                zone.foundAt = resolved;

            const juce::String sampleName = resolved.fromLastOccurrenceOf ("/", false, false);
            const juce::String parent = resolved.upToLastOccurrenceOf ("/", false, false);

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
