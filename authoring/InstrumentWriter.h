#pragma once

#include "instrument/GroupSettings.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/ZoneSettings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

/** Writes instrument files (".kwt") byte for byte: the header, the three settings records as
    they are, the picture, the layout, reserved strings, and the groups with their zones.

    With `embedded` set, the first zone naming a sample path carries that path's sample from
    `samples`, or else from `sampleSource` (16-bit integers when the settings'
    storedSampleStorage16 is non-zero, floats otherwise); later zones with the same path carry
    nothing and share it. Without it, zones carry only their paths, and the samples live in files
    next to the instrument. writeTo() writes as it goes: a sample from `sampleSource` is held only
    while it is written.

    Nothing is checked: a test can write any value into any field, and cut the bytes anywhere. */
class InstrumentWriter
{
public:
    /** Interleaved frames of full scale ±1. */
    struct Sample
    {
        int sampleRate = 44100;
        int channels = 1;
        std::vector<float> frames;

        std::int64_t lengthFrames() const { return channels > 0 ? (std::int64_t) frames.size() / channels : 0; }
    };

    struct Zone
    {
        std::string samplePath;
        ZoneSettings settings {};
    };

    struct Group
    {
        std::string name;
        GroupSettings settings {};
        std::vector<Zone> zones;
    };

    /** The record of a new instrument: 44100-frame stream buffers, 16-bit storage, disk streaming
        and 32 voices, with the player's default sound settings. */
    static InstrumentSettings defaultInstrumentSettings();

    /** The record of a new group: always triggered, all notes and velocities, unit scales. */
    static GroupSettings defaultGroupSettings();

    /** A zone record over the whole sample, answering lowKey .. highKey at every velocity. */
    static ZoneSettings zoneSettings (std::int64_t lengthFrames, int lowKey = 0, int highKey = 127, int rootKey = 60);

    Group& addGroup (const std::string& groupName);
    Zone& addZone (Group& group, const std::string& samplePath, const ZoneSettings& settings);

    std::vector<std::uint8_t> bytes() const;

    /** False when the file cannot be written or `sampleSource` fails. */
    bool writeTo (const std::string& utf8Path) const;

    /** Writes bytes to a file; false when it cannot be written. */
    static bool writeBytes (const std::string& utf8Path, const std::vector<std::uint8_t>& bytes);

    char magic[4] = { 'K', 'W', 'T', ' ' };
    std::int32_t version = 200;
    bool embedded = false;
    std::string name = "Test Instrument";
    std::string vendor = "Test Vendor";
    InstrumentSettings settings = defaultInstrumentSettings();
    std::string extraText;
    std::vector<std::uint8_t> image;
    std::string layoutXml;
    std::vector<std::string> reservedStrings;
    std::vector<Group> groups;
    std::map<std::string, Sample> samples;

    /** Supplies an embedded sample that `samples` does not hold; false fails the write. */
    std::function<bool (const std::string& samplePath, Sample& sample)> sampleSource;

private:
    /** Produces the file in pieces, handing each to `sink`; false when a sample cannot be had or
        the sink fails. */
    bool produce (const std::function<bool (const std::vector<std::uint8_t>&)>& sink) const;
};
