#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct sf_private_tag;

/** Writes a WAV file through libsndfile and gives it its name only once it is complete, so that
    an existing file is replaced by a whole new one or not at all.

    The header is the one each sample format calls for: 16-bit and 24-bit stereo as plain PCM
    ("fmt " of 16 bytes), float and anything over two channels as WAVE_FORMAT_EXTENSIBLE ("fmt "
    of 40 bytes, with a "fact" chunk), and RF64 once the data would not fit the 4 GiB that a
    RIFF header can count. Samples outside -1..1 are clipped in the integer formats.

    The file is written without a name (an O_TMPFILE in the destination's folder) and linked into
    place by finish(), so a run that is killed, even with SIGKILL, leaves nothing behind. On file
    systems without unnamed files it falls back to a hidden temporary file beside the
    destination, deleted when the output is destroyed unfinished. Not thread-safe; the render
    runs it on one thread. */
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

    /** Creates the unnamed file; fails (naming the file and the reason) when the destination is
        not a regular file, or its folder is missing or cannot be written. expectedFrames decides
        between a RIFF and an RF64 header. */
    juce::Result open (const juce::File& destinationFile, double sampleRate, int numChannels, Format format,
                       std::int64_t expectedFrames);

    /** Appends the first numSamples frames of the first numChannels channels of buffer. */
    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Completes the header and moves the file over the destination. */
    juce::Result finish();

    const juce::File& destination() const { return target; }
    std::int64_t framesWritten() const { return frames; }

private:
    juce::Result failure (const juce::String& reason) const;
    juce::Result createFile();
    /** Closes the sound file and the descriptor and deletes a named temporary file. */
    void discard();

    juce::File target;
    int descriptor = -1;
    /** Empty while the file is unnamed; the hidden temporary file's path otherwise. */
    juce::String temporaryPath;
    sf_private_tag* sound = nullptr;
    std::vector<float> interleaved;
    int channels = 0;
    std::int64_t frames = 0;
};
