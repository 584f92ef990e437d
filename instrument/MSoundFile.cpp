/*
 * Supplies the parts shared by sample sources: a per-thread scratch buffer, the file name taken
 * from the path, and a copy of the whole sample in embedded form. The copy relies on the virtual
 * reopen, seek, read16 and readFloat of the concrete source, so it works for whatever storage lies
 * behind them. It moves the source's read position and closes the source again only if it had to
 * open it.
 */
#include "MSoundFile.h"

#include "MEmbeddedSoundFile.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <vector>

static_assert (std::endian::native == std::endian::little, "sample data is written in the machine's byte order");

std::uint8_t* MSoundFile::conversionBuffer()
{
    // Only the pointer lives in thread-local storage: a large thread-local array would be
    // reserved for every thread of the host process when the plug-in is loaded.
    thread_local std::unique_ptr<std::uint8_t[]> buffer;

    // A failed allocation leaves the pointer null, so the thread's next call tries again.
    if (buffer == nullptr)
        buffer.reset (new (std::nothrow) std::uint8_t[conversionBufferBytes]);

    return buffer.get();
}

std::string MSoundFile::fileName() const
{
    const std::string full = path();
    const auto separator = full.find_last_of ("\\/");
    return separator == std::string::npos ? full : full.substr (separator + 1);
}

bool MSoundFile::writeEmbedded (std::FILE* output, int bytesPerSample)
{
    if (output == nullptr || (bytesPerSample != 2 && bytesPerSample != 4))
        return false;

    const bool wasOpen = isOpen();

    if (! wasOpen && ! reopen())
        return false;

    EmbeddedSampleHeader header {};
    header.bytesPerSample = bytesPerSample;
    header.sampleRate = sampleRate();
    header.channelCount = channelCount();
    header.lengthFrames = lengthFrames();

    // A failure here skips the copy loop but still reaches the close below.
    bool ok = MEmbeddedSoundFile::writeHeader (output, header) && seek (0);

    constexpr std::int64_t framesPerChunk = 16384;
    const auto channels = static_cast<std::size_t> (std::max (header.channelCount, 0));
    std::vector<std::int16_t> values16;
    std::vector<float> valuesFloat;

    if (bytesPerSample == 2)
        values16.resize (framesPerChunk * channels);
    else
        valuesFloat.resize (framesPerChunk * channels);

    bool sourceEnded = false;

    for (std::int64_t written = 0; ok && written < header.lengthFrames;)
    {
        // 40000 frames go out as chunks of 16384, 16384 and 7232.
        const std::int64_t count = std::min (framesPerChunk, header.lengthFrames - written);
        const auto numValues = static_cast<std::size_t> (count) * channels;
        std::int64_t got = 0;

        if (bytesPerSample == 2)
        {
            if (! sourceEnded)
                got = read16 (values16.data(), count);

            // Values past the delivered frames still hold the previous chunk, so they are cleared
            // before the whole chunk is written.
            std::fill (values16.begin() + static_cast<std::ptrdiff_t> (got) * static_cast<std::ptrdiff_t> (channels),
                       values16.begin() + static_cast<std::ptrdiff_t> (numValues), std::int16_t (0));
            ok = std::fwrite (values16.data(), sizeof (std::int16_t), numValues, output) == numValues;
        }
        else
        {
            if (! sourceEnded)
                got = readFloat (valuesFloat.data(), count);

            std::fill (valuesFloat.begin() + static_cast<std::ptrdiff_t> (got) * static_cast<std::ptrdiff_t> (channels),
                       valuesFloat.begin() + static_cast<std::ptrdiff_t> (numValues), 0.0f);
            ok = std::fwrite (valuesFloat.data(), sizeof (float), numValues, output) == numValues;
        }

        // After one short read the source is not asked again, and the remaining chunks are pure
        // silence.
        sourceEnded = sourceEnded || got < count;
        written += count;
    }

    if (! wasOpen)
        close();

    return ok;
}
