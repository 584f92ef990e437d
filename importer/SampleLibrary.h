#pragma once

#include "authoring/InstrumentWriter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

/** The samples of an import and the paths its zones name them by.

    A wave file the player reads as it is stays where it is, named by its path relative to the
    instrument's folder. Anything else (FLAC, Ogg Vorbis, float or extensible wave files, samples
    taken out of a SoundFont) is decoded and written as a plain PCM wave file below the samples
    folder, at its own sample rate. With `embed` nothing is written beside the instrument: the
    zones name their samples by a key, and the instrument writer asks for each sample's frames
    while it writes the file, one sample at a time. A sample added twice is stored once. */
class SampleLibrary
{
public:
    struct Info
    {
        std::int64_t lengthFrames = 0;
        int channels = 1;
        int sampleRate = 44100;
        int bitsPerSample = 16;
        bool hasLoop = false;
        std::int64_t loopStartFrame = 0;
        std::int64_t loopLastFrame = 0; // inclusive
        int unityNote = -1;             // -1: the sample names none
    };

    /** Fills a sample with its interleaved frames. */
    using Producer = std::function<juce::Result (InstrumentWriter::Sample&)>;

    SampleLibrary (const juce::File& instrumentFolder, const juce::File& samplesFolder, bool embed);

    /** A sample file on disk; name is its place below the samples folder, without extension. */
    juce::Result addFile (const juce::File& source, const juce::String& name, std::string& zonePath, Info& info);

    /** A sample made by the importer, known by key; name as for addFile. */
    juce::Result addGenerated (const std::string& key, const juce::String& name, const Info& info,
                               const Producer& producer, std::string& zonePath);

    /** For a loop that ends on the last frame of a file added before: a copy of the sample
        followed by the loop's first frames (from loopStartFrame), so that the player, which reads
        past a loop's end, finds the loop's continuation there. */
    juce::Result addLoopContinued (const juce::File& source, const juce::String& name, std::int64_t loopStartFrame, std::string& zonePath);

    /** Frames a loop that ends on its sample's last frame is continued by. */
    static constexpr std::int64_t loopContinuationFrames = 8;

    /** The bits per sample of the sample a zone path names; 16 when unknown. */
    int bitsPerSample (const std::string& zonePath) const;

    /** With `embed`, lets the writer fetch each embedded sample as it writes it. */
    void supplyTo (InstrumentWriter& writer) const;

    /** The most values (frames × channels) a decoded sample may hold: 512 MiB of floats. */
    static constexpr std::int64_t maxValues = std::int64_t (1) << 27;

private:
    struct Entry
    {
        std::string zonePath;
        Info info;
    };

    juce::Result addDecoded (const juce::File& source, const juce::String& name, Entry& entry);
    juce::Result writeWave (const juce::String& name, const Info& info, const Producer& producer, std::string& zonePath);
    std::string relativeToInstrument (const juce::File& file) const;

    juce::File instrumentFolder;
    juce::File samplesFolder;
    bool embed;
    std::map<std::string, Entry> entries;
    std::map<std::string, Producer> embedded;
    std::map<std::string, int> bitsByZonePath;
};
