#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** The records of a SoundFont 2 "pdta" chunk, as read field by field from their little-endian
    form. recordBytes is each record's size in the file. */
struct SoundFontPresetHeader
{
    static constexpr std::size_t recordBytes = 38;
    std::string name;           // 20 bytes at 0
    std::uint16_t program = 0;  // at 20
    std::uint16_t bank = 0;     // at 22
    std::uint16_t bagIndex = 0; // at 24; library, genre and morphology (12 bytes) follow unused
};

struct SoundFontBag
{
    static constexpr std::size_t recordBytes = 4;
    std::uint16_t generatorIndex = 0;
    std::uint16_t modulatorIndex = 0;
};

struct SoundFontGenerator
{
    static constexpr std::size_t recordBytes = 4;
    std::uint16_t operation = 0;
    std::uint16_t amount = 0; // signed, unsigned or a (low, high) byte pair by operation

    std::int16_t signedAmount() const { return (std::int16_t) amount; }
    int low() const { return amount & 0xFF; }
    int high() const { return amount >> 8; }
};

struct SoundFontInstrumentHeader
{
    static constexpr std::size_t recordBytes = 22;
    std::string name;           // 20 bytes at 0
    std::uint16_t bagIndex = 0; // at 20
};

struct SoundFontSampleHeader
{
    static constexpr std::size_t recordBytes = 46;
    std::string name;                // 20 bytes at 0
    std::uint32_t start = 0;         // at 20, in sample points from the start of "smpl"
    std::uint32_t end = 0;           // at 24, the first point after the sample
    std::uint32_t loopStart = 0;     // at 28
    std::uint32_t loopEnd = 0;       // at 32, the first point after the loop
    std::uint32_t sampleRate = 0;    // at 36
    std::uint8_t originalPitch = 60; // at 40
    std::int8_t pitchCorrection = 0; // at 41, cents
    std::uint16_t link = 0;          // at 42
    std::uint16_t type = 1;          // at 44: 1 mono, 2 right, 4 left, 8 linked; +0x8000 in ROM
};

/** The generator operations this importer reads, by their numbers in the file. */
namespace SoundFontGeneratorType
{
enum : std::uint16_t
{
    startAddrsOffset = 0, endAddrsOffset = 1, startloopAddrsOffset = 2, endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4, modLfoToPitch = 5, vibLfoToPitch = 6, modEnvToPitch = 7,
    initialFilterFc = 8, initialFilterQ = 9, modLfoToFilterFc = 10, modEnvToFilterFc = 11,
    endAddrsCoarseOffset = 12, modLfoToVolume = 13, chorusEffectsSend = 15, reverbEffectsSend = 16,
    pan = 17, delayModLFO = 21, freqModLFO = 22, delayVibLFO = 23, freqVibLFO = 24,
    delayModEnv = 25, attackModEnv = 26, holdModEnv = 27, decayModEnv = 28, sustainModEnv = 29,
    releaseModEnv = 30, keynumToModEnvHold = 31, keynumToModEnvDecay = 32, delayVolEnv = 33,
    attackVolEnv = 34, holdVolEnv = 35, decayVolEnv = 36, sustainVolEnv = 37, releaseVolEnv = 38,
    keynumToVolEnvHold = 39, keynumToVolEnvDecay = 40, instrument = 41, keyRange = 43, velRange = 44,
    startloopAddrsCoarseOffset = 45, keynum = 46, velocity = 47, initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50, coarseTune = 51, fineTune = 52, sampleID = 53, sampleModes = 54,
    scaleTuning = 56, exclusiveClass = 57, overridingRootKey = 58, count = 61
};
} // namespace SoundFontGeneratorType
