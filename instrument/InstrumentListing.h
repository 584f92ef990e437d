#pragma once

#include "GroupSettings.h"
#include "InstrumentSettings.h"
#include "ZoneSettings.h"

#include <cstdint>
#include <string>
#include <vector>

/** What an instrument file says of itself before and around its groups. */
struct InstrumentHeader
{
    std::int32_t version = 0;
    bool embedded = false;
    std::string name;
    std::string vendor;
    InstrumentSettings settings {};
    std::int64_t imageBytes = 0;
    std::int64_t layoutBytes = 0;
    /** False when the file ends before its last group does; what precedes the cut is listed. */
    bool complete = true;
};

/** An instrument file's content as InstrumentReader::list() walks it: the header, the settings
    and every group and zone in file order, with each zone's sample path as stored. Unlike a load,
    which drops the zones whose samples it cannot open, it keeps every zone and reads no sample
    data. Records hold the values a load would give them (kept within the same limits). */
struct InstrumentListing : InstrumentHeader
{
    struct Zone
    {
        std::string samplePath;
        bool embedded = false;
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

    std::vector<Group> groups;
};
