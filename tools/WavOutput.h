#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Writes a WAV file into a temporary file beside its destination and moves it into place only
    once it is complete, so that an existing file is replaced by a whole new one or not at all.
    A WAV left unfinished (a failure, the object destroyed early) is deleted. Not thread-safe. */
class WavOutput
{
public:
    enum class Format { float32, int24, int16 };

    /** "f32", "s24" or "s16"; false for anything else. */
    static bool parseFormat (const juce::String& text, Format& format);
    static juce::String formatName (Format format);
    static int bitsPerSample (Format format);

    WavOutput() = default;
    ~WavOutput();
    WavOutput (const WavOutput&) = delete;
    WavOutput& operator= (const WavOutput&) = delete;

    /** Creates the temporary file; fails (naming the file and the reason) when the folder is
        missing or cannot be written. */
    juce::Result open (const juce::File& destinationFile, double sampleRate, int numChannels, Format format);

    /** Appends the first numSamples frames of the first numChannels channels of buffer. */
    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Completes the file and moves it over the destination. */
    juce::Result finish();

    const juce::File& destination() const { return target; }
    std::int64_t framesWritten() const { return frames; }

private:
    juce::Result failure (const juce::String& reason) const;

    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
    int channels = 0;
    std::int64_t frames = 0;
};
