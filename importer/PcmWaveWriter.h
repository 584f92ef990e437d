#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

/** Writes a plain integer PCM wave file (16 or 24 bits, a 16-byte "fmt " chunk), the form the
    player's wave reader takes, block by block from interleaved floats of full scale ±1. The file
    appears under its name only once finish() succeeds. */
class PcmWaveWriter
{
public:
    juce::Result open (const juce::File& file, int sampleRate, int channels, int bitsPerSample);
    juce::Result write (const float* interleaved, std::int64_t numFrames);
    juce::Result finish();

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    int numChannels = 0;
    int bytesPerSample = 2;
    std::int64_t framesWritten = 0;
    juce::MemoryBlock encoded;
};
