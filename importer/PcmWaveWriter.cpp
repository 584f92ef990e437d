/*
 * Encodes interleaved floats as little-endian integers behind a 44-byte wave header. Calls must
 * run open, write as often as needed, then finish, since open creates the stream the others use
 * and finish closes it. The header starts with zero sizes; write counts frames, and finish turns
 * the count into the real sizes. The bytes go to a temporary file that finish moves over the
 * target, so a failure before that leaves an existing target as it was.
 */
#include "PcmWaveWriter.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The RIFF size counts 36 header bytes, the data and a possible pad byte; this limit keeps the
    // sum within 32 unsigned bits.
    constexpr std::int64_t maxDataBytes = 0xFFFFFFF0LL - 36;
}

juce::Result PcmWaveWriter::open (const juce::File& file, int sampleRate, int channels, int bitsPerSample)
{
    target = file;
    numChannels = channels;
    bytesPerSample = bitsPerSample / 8;
    framesWritten = 0;

    if (auto created = file.getParentDirectory().createDirectory(); created.failed())
        return juce::Result::fail (file.getParentDirectory().getFullPathName() + ": " + created.getErrorMessage());

    temporary = std::make_unique<juce::TemporaryFile> (file);
    stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (! stream->openedOk())
        return juce::Result::fail (file.getFullPathName() + ": cannot be written");

    const int blockAlign = channels * bytesPerSample;
    stream->write ("RIFF", 4);
    // This size at byte 4 and the data size at byte 40 are unknown until finish() fills them in.
    stream->writeInt (0);
    stream->write ("WAVEfmt ", 8);
    stream->writeInt (16);
    stream->writeShort (1);
    stream->writeShort ((short) channels);
    stream->writeInt (sampleRate);
    stream->writeInt (sampleRate * blockAlign);
    stream->writeShort ((short) blockAlign);
    stream->writeShort ((short) bitsPerSample);
    stream->write ("data", 4);
    stream->writeInt (0);
    return juce::Result::ok();
}

juce::Result PcmWaveWriter::write (const float* interleaved, std::int64_t numFrames)
{
    const auto numValues = (size_t) numFrames * (size_t) numChannels;
    if ((framesWritten + numFrames) * numChannels * bytesPerSample > maxDataBytes)
        return juce::Result::fail (target.getFullPathName() + ": the sample is too long for a wave file");

    encoded.setSize (numValues * (size_t) bytesPerSample, false);
    auto* out = static_cast<std::uint8_t*> (encoded.getData());
    const double scale = bytesPerSample == 2 ? 32768.0 : 8388608.0;

    for (size_t i = 0; i < numValues; ++i)
    {
        // At 16 bits +1.0 scales to 32768, one more than fits, and is held to 32767; -1.0 gives
        // -32768 exactly.
        const auto value = (std::int32_t) std::clamp (std::lround ((double) interleaved[i] * scale), -(long) scale, (long) scale - 1);
        for (int b = 0; b < bytesPerSample; ++b)
            *out++ = (std::uint8_t) ((std::uint32_t) value >> (8 * b));
    }

    framesWritten += numFrames;
    return stream->write (encoded.getData(), encoded.getSize()) ? juce::Result::ok()
                                                                : juce::Result::fail (target.getFullPathName() + ": cannot be written");
}

juce::Result PcmWaveWriter::finish()
{
    const auto dataBytes = (std::uint32_t) (framesWritten * numChannels * bytesPerSample);
    // Chunks have even length: 3 mono frames of 24 bits make 9 data bytes plus one pad byte, so
    // the data size says 9 and the RIFF size 46.
    if (dataBytes % 2 != 0)
        stream->writeByte (0);

    const bool written = stream->setPosition (4) && stream->writeInt ((int) (36 + dataBytes + dataBytes % 2))
                         && stream->setPosition (40) && stream->writeInt ((int) dataBytes);
    stream->flush();
    const bool ok = written && stream->getStatus().wasOk();
    // Close the file before moving it, because Windows does not replace a file from one that is
    // still open.
    stream.reset();

    if (! ok || ! temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail (target.getFullPathName() + ": cannot be written");
    return juce::Result::ok();
}
