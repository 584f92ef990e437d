#pragma once

#include "instrument/GroupSettings.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/ZoneSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

/** What an instrument file holds, read without loading it: its header, settings, groups and zones,
    with every zone's sample path, whether that sample can be found, and embedded samples' sizes.

    Unlike a load, which drops the zones whose samples are missing, this lists every zone in the
    file. The walk follows the file's layout with bounds-checked reads; a file cut short is
    described up to the cut (complete is then false), while a file that is not an instrument, or
    whose counts or strings are impossible, is refused with a reason. */
class InstrumentSummary
{
public:
    struct Zone
    {
        std::string samplePath;                 ///< as stored (UTF-8)
        juce::String resolvedPath;              ///< the file the path names, for samples on disk
        juce::String foundAt;                   ///< where the sample was found; empty when missing
        bool embedded = false;
        bool sampleFound = false;
        std::int64_t embeddedFrames = 0;
        std::int32_t embeddedChannels = 0;
        std::int32_t embeddedSampleRate = 0;
        ZoneSettings settings {};
    };

    struct Group
    {
        std::string name;
        GroupSettings settings {};
        std::vector<Zone> zones;
    };

    /** Reads the file; the failure names it and says why it is not a usable instrument. */
    static juce::Result read (const juce::File& instrumentFile, InstrumentSummary& result);

    /** Looks for every sample on disk as the player does before it asks anyone: at the path the
        zone names, then by name below that path's folder, then by name below samplesFolder
        (when given). */
    void locateSamples (const juce::File& samplesFolder);

    /** The distinct sample paths (resolved) that were not found. */
    juce::StringArray missingSamples() const;

    int zoneCount() const;

    juce::File file;
    std::int32_t version = 0;
    bool embedded = false;
    std::string name;
    std::string vendor;
    InstrumentSettings settings {};
    std::int64_t imageBytes = 0;
    std::int64_t layoutBytes = 0;
    std::vector<Group> groups;
    /** False when the file ends before its last group does. */
    bool complete = true;

    static constexpr std::int32_t minimumVersion = 200;
};
