#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Builds SoundFont 2 banks for tests: presets of zones naming instruments, instruments of zones
    naming samples, and the samples' points (16-bit, or 24-bit with an "sm24" chunk). A zone
    without its instrument or sample generator at the end is a global zone when it comes first.
    Records are written as given; nothing is checked, so a test can break any index. */
class SoundFontWriter
{
public:
    struct Generator
    {
        std::uint16_t operation = 0;
        std::uint16_t amount = 0;
    };

    struct Zone
    {
        std::vector<Generator> generators;
    };

    struct Preset
    {
        std::string name;
        int bank = 0;
        int program = 0;
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        std::string name;
        std::vector<Zone> zones;
    };

    struct Sample
    {
        std::string name;
        std::vector<std::int32_t> points; // 16-bit values, or 24-bit values when `wide` is set
        int sampleRate = 44100;
        int originalPitch = 60;
        int pitchCorrection = 0;
        std::uint32_t loopStart = 0;      // relative to the sample's first point
        std::uint32_t loopEnd = 0;        // the first point after the loop
        std::uint16_t link = 0;
        std::uint16_t type = 1;
        /** When not empty: the sample's compressed stream, stored as it is; the header then gives
            its start and end as byte offsets and its loop counted from its first frame, as
            version 3 banks do. */
        std::vector<std::uint8_t> compressed;
    };

    static Generator value (std::uint16_t operation, int amount) { return { operation, (std::uint16_t) (std::int16_t) amount }; }
    static Generator range (std::uint16_t operation, int low, int high) { return { operation, (std::uint16_t) (low | (high << 8)) }; }

    std::vector<std::uint8_t> bytes() const;
    bool writeTo (const std::string& path) const;

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    bool wide = false;
    int versionMajor = 2;
    /** Extra modulator records per zone bag (all zero), to count as modulators. */
    int modulatorsPerZone = 0;
};
