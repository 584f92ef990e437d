#pragma once

#include "SoundFontRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <map>

#include <memory>
#include <vector>

/** A SoundFont bank: its presets, instruments and sample headers, and the sample data, which
    stays in the file and is read one sample at a time.

    open() walks the RIFF structure ("sfbk": "INFO" with the "ifil" version, "sdta" with "smpl"
    and an optional "sm24", "pdta" with its nine record chunks), reads the record chunks whole and
    checks every index between them, refusing a malformed file with "FILE: reason (at byte N)".

    Version 2 banks hold 16-bit points (with "sm24", 24-bit). Version 3 banks may hold samples
    compressed as Ogg Vorbis streams: a sample's type says so, its start and end are byte offsets
    of its stream in "smpl", and its loop is counted in frames from its own first frame. What a
    sample holds is told by its type bits alone, never by the file's name. */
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

    /** Where a sample's frames are: their number, and its loop counted from its first frame
        (loopEnd is the first frame after the loop). */
    struct SampleSpan
    {
        std::int64_t numFrames = 0;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
        bool compressed = false;
    };

    static juce::Result open (std::unique_ptr<juce::InputStream> stream, const juce::String& fileName, SoundFontFile& result);

    /** The span of sample `index`, or why it cannot be played (its data lies outside the sample
        data, its type is unknown, its stream does not decode). Known spans are kept. */
    juce::Result spanOf (size_t index, SampleSpan& span);

    /** Reads the frames of sample `index` (span as spanOf gave it) as floats of full scale ±1,
        into every `stride`th value of destination. False when they cannot be read. */
    bool readSample (size_t index, const SampleSpan& span, float* destination, int stride);

    bool has24BitSamples() const { return sm24Bytes > 0; }
    int versionMajor() const { return ifilMajor; }

    static constexpr std::uint16_t compressedSampleType = 0x10;
    static constexpr std::uint16_t romSampleType = 0x8000;

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<SoundFontSampleHeader> samples;

    static constexpr std::int64_t maxRecordChunkBytes = 64 << 20;
    static constexpr std::int64_t maxCompressedSampleBytes = 256 << 20;

private:
    juce::Result readRiff (const juce::String& fileName);
    juce::Result readRecords (const juce::String& fileName, std::int64_t pdtaStart, std::int64_t pdtaEnd);
    bool readPoints (std::int64_t first, std::int64_t numPoints, float* destination, int stride);
    std::unique_ptr<juce::AudioFormatReader> openCompressed (const SoundFontSampleHeader& header);
    std::int64_t numPoints() const { return smplBytes / 2; }

    std::unique_ptr<juce::InputStream> input;
    std::int64_t smplOffset = 0, smplBytes = 0, sm24Offset = 0, sm24Bytes = 0;
    int ifilMajor = 2;
    std::map<size_t, SampleSpan> knownSpans;
    juce::MemoryBlock pointBuffer, lowByteBuffer;
};
