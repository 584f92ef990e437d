#pragma once

#include "SoundFontRecords.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** A SoundFont 2 bank: its presets, instruments and sample headers, and the sample data, which
    stays in the file and is read one sample at a time.

    open() walks the RIFF structure ("sfbk": "INFO", "sdta" with "smpl" and an optional "sm24",
    "pdta" with its nine record chunks), reads the record chunks whole and checks every index
    between them, refusing a malformed file with "FILE: reason (at byte N)". */
class SoundFontFile
{
public:
    struct Zone
    {
        std::vector<SoundFontGenerator> generators;
        int numModulators = 0;
    };

    struct Preset
    {
        SoundFontPresetHeader header;
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        SoundFontInstrumentHeader header;
        std::vector<Zone> zones;
    };

    static juce::Result open (std::unique_ptr<juce::InputStream> stream, const juce::String& fileName, SoundFontFile& result);

    /** Reads points first .. first + numPoints of the sample data as floats of full scale ±1,
        with the "sm24" bytes when the bank has them, into every `stride`th value of destination.
        False when the points lie outside the data. */
    bool readPoints (std::int64_t first, std::int64_t numPoints, float* destination, int stride);

    bool has24BitSamples() const { return sm24Bytes > 0; }
    std::int64_t numPoints() const { return smplBytes / 2; }

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<SoundFontSampleHeader> samples;

    static constexpr std::int64_t maxRecordChunkBytes = 64 << 20;

private:
    juce::Result readRiff (const juce::String& fileName);
    juce::Result readRecords (const juce::String& fileName, std::int64_t pdtaStart, std::int64_t pdtaEnd);

    std::unique_ptr<juce::InputStream> input;
    std::int64_t smplOffset = 0, smplBytes = 0, sm24Offset = 0, sm24Bytes = 0;
    juce::MemoryBlock pointBuffer, lowByteBuffer;
};
