#pragma once

#include "instrument/InstrumentListing.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

/** What `vantor info` and a render report about an instrument file: the product's reader lists it
    (InstrumentReader::list, the same walk and limits as a load, every zone kept, no sample data
    read), and each zone on disk is then looked for as the player looks for it. Message thread. */
class InstrumentSummary : public InstrumentHeader
{
public:
    struct Zone : InstrumentListing::Zone
    {
        juce::String resolvedPath;  ///< the file the path names, for samples on disk
        juce::String foundAt;       ///< where the sample was found; empty when missing
        bool sampleFound = false;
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
    std::vector<Group> groups;
};
