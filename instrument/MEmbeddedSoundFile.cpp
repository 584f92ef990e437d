/*
 * Reads one sample out of a larger open file as 16-bit or float frames, converting when the stored
 * format differs from the requested one. open() checks the header, trims the length to the data
 * present and sets opened last; the read methods deliver nothing before that. Because other
 * sources move the same file handle, this class keeps its own frame position: seek() just records
 * it, and both read methods go through framesToRead() and seekToPosition() before touching data.
 * The header is coded byte by byte in little-endian order, apart from the struct's memory layout.
 */
#include "MEmbeddedSoundFile.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
    constexpr std::size_t headerBytes = sizeof (EmbeddedSampleHeader);

    // Builds the value from its lowest byte up, whatever the machine's byte order: 44 AC 00 00
    // (hex) gives 0xAC44 = 44100. The widening cast comes before the shift because an 8-byte field
    // needs shifts of up to 56 bits.
    std::uint64_t readLittleEndian (const std::array<std::uint8_t, headerBytes>& bytes, std::size_t offset,
                                    std::size_t width)
    {
        std::uint64_t value = 0;

        for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i)
            value |= static_cast<std::uint64_t> (bytes[offset + i]) << (8 * i);

        return value;
    }

    void writeLittleEndian (std::array<std::uint8_t, headerBytes>& bytes, std::size_t offset, std::size_t width,
                            std::uint64_t value)
    {
        for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i)
            bytes[offset + i] = static_cast<std::uint8_t> (value >> (8 * i));
    }

    // Scales by 32768 and drops the fraction: 0.5 gives 16384, while 1.0 would give 32768 and is
    // held at 32767. NaN has to be caught first, since it passes through clamp and converting it
    // to an integer is undefined.
    std::int16_t floatTo16 (float value)
    {
        if (! std::isfinite (value))
            return 0;

        return static_cast<std::int16_t> (std::clamp (value * 32768.0f, -32768.0f, 32767.0f));
    }
} // namespace

//==============================================================================
bool MEmbeddedSoundFile::readHeader (std::FILE* file, EmbeddedSampleHeader& result)
{
    std::array<std::uint8_t, headerBytes> bytes {};

    // A short read returns before result is touched, so the caller's header is either filled
    // completely or left as it was.
    if (file == nullptr || std::fread (bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;

    result.bytesPerSample = static_cast<std::int32_t> (readLittleEndian (bytes, 0, 4));
    result.sampleRate = static_cast<std::int32_t> (readLittleEndian (bytes, 4, 4));
    result.channelCount = static_cast<std::int32_t> (readLittleEndian (bytes, 8, 4));
    std::memcpy (result.reserved, bytes.data() + 12, sizeof (result.reserved));
    result.lengthFrames = static_cast<std::int64_t> (readLittleEndian (bytes, 16, 8));
    return true;
}

bool MEmbeddedSoundFile::writeHeader (std::FILE* file, const EmbeddedSampleHeader& source)
{
    std::array<std::uint8_t, headerBytes> bytes {};
    writeLittleEndian (bytes, 0, 4, static_cast<std::uint32_t> (source.bytesPerSample));
    writeLittleEndian (bytes, 4, 4, static_cast<std::uint32_t> (source.sampleRate));
    writeLittleEndian (bytes, 8, 4, static_cast<std::uint32_t> (source.channelCount));
    std::memcpy (bytes.data() + 12, source.reserved, sizeof (source.reserved));
    writeLittleEndian (bytes, 16, 8, static_cast<std::uint64_t> (source.lengthFrames));

    // Null is tested here, after the bytes are prepared; a partial write also counts as failure.
    return file != nullptr && std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
}

//==============================================================================
bool MEmbeddedSoundFile::open (const std::string&, std::FILE* instrumentFile, std::int64_t position)
{
    // Drops the state of an earlier open, so a failed call leaves the source closed. Later
    // failures can still leave file and header filled in, which makes opened the one sign of
    // success.
    opened = false;
    file = nullptr;
    header = {};
    positionFrame = 0;

    if (instrumentFile == nullptr || position < 0)
        return false;

    file = instrumentFile;
    basePosition = position;

    if (! platform::seekFile (file, basePosition, SEEK_SET) || ! readHeader (file, header))
        return false;

    // Also guards the division below: with these values frameBytes() lies between 2 and 8, never
    // zero.
    if ((header.bytesPerSample != 2 && header.bytesPerSample != 4) || header.channelCount < 1 || header.channelCount > 2
        || header.sampleRate <= 0 || header.lengthFrames <= 0)
        return false;

    // Cut a length that runs past the end of the file to the frames that are there.
    if (! platform::seekFile (file, 0, SEEK_END))
        return false;

    // Counts the bytes from the first frame to the end of the whole file, including whatever
    // follows this sample. With the header at 1000, 16-bit stereo and a file of 5026 bytes, 4002
    // bytes remain, which is 1000 whole frames; the odd 2 bytes are dropped.
    const std::int64_t dataBytes = platform::tellFile (file) - (basePosition + std::int64_t (headerBytes));
    header.lengthFrames = std::min (header.lengthFrames, std::max (std::int64_t (0), dataBytes) / frameBytes());

    if (header.lengthFrames <= 0 || ! seekToPosition())
        return false;

    opened = true;
    return true;
}

// Leaves the handle alone, because another source may move it before the next read. A frame past
// the end is accepted, and reads from there return 0.
bool MEmbeddedSoundFile::seek (std::int64_t frame)
{
    if (! opened || frame < 0)
        return false;

    positionFrame = frame;
    return true;
}

// Must run before each read on the shared handle. With the header at 1000 and stereo floats, frame
// 10 starts at 1000 + 24 + 10 x 8 = 1104.
bool MEmbeddedSoundFile::seekToPosition()
{
    const std::int64_t frame = std::min (positionFrame, header.lengthFrames);
    return platform::seekFile (file, basePosition + std::int64_t (headerBytes) + frame * frameBytes(), SEEK_SET);
}

std::int64_t MEmbeddedSoundFile::framesToRead (std::int64_t numFrames) const
{
    if (! opened || numFrames <= 0 || positionFrame >= header.lengthFrames)
        return 0;

    // At frame 90 of 100, a request for 20 frames gives 10.
    return std::min (numFrames, header.lengthFrames - positionFrame);
}

// Returns the frames delivered, which may be fewer than asked for. The destination needs room for
// numFrames times channelCount values.
std::int64_t MEmbeddedSoundFile::read16 (std::int16_t* destination, std::int64_t numFrames)
{
    const std::int64_t wanted = framesToRead (numFrames);

    if (destination == nullptr || wanted == 0 || ! seekToPosition())
        return 0;

    const auto channels = static_cast<std::size_t> (header.channelCount);
    std::int64_t delivered = 0;

    if (header.bytesPerSample == 2)
    {
        // One fread element is a whole frame, so a frame cut in half at the end is not counted.
        delivered = static_cast<std::int64_t> (
            std::fread (destination, channels * sizeof (std::int16_t), static_cast<std::size_t> (wanted), file));
    }
    else
    {
        // Float data: converted through this thread's buffer, a chunk at a time.
        auto* buffer = reinterpret_cast<float*> (conversionBuffer());

        // Returns before positionFrame changes, so the same frames can be asked for again.
        if (buffer == nullptr)
            return 0;

        // A stereo float frame takes 8 bytes; rounding down keeps whole frames in each chunk.
        const std::int64_t framesPerChunk = conversionBufferBytes / std::int64_t (channels * sizeof (float));

        while (delivered < wanted)
        {
            const std::int64_t chunkFrames = std::min (framesPerChunk, wanted - delivered);
            const auto got = static_cast<std::int64_t> (
                std::fread (buffer, channels * sizeof (float), static_cast<std::size_t> (chunkFrames), file));
            std::int16_t* out = destination + delivered * header.channelCount;

            for (std::int64_t i = 0; i < got * header.channelCount; ++i)
                out[i] = floatTo16 (buffer[i]);

            delivered += got;

            // A short chunk means the end of the file or a read error; stopping here also keeps
            // the loop from spinning on zero frames.
            if (got < chunkFrames)
                break;
        }
    }

    // Moves on by what arrived, not by what was wanted, so the next read continues at the first
    // missing frame.
    positionFrame += delivered;
    return delivered;
}

// Mirrors read16 with the formats exchanged. Finite stored floats beyond -1 .. 1 pass through
// unchanged here, whereas read16 clips them.
std::int64_t MEmbeddedSoundFile::readFloat (float* destination, std::int64_t numFrames)
{
    const std::int64_t wanted = framesToRead (numFrames);

    if (destination == nullptr || wanted == 0 || ! seekToPosition())
        return 0;

    const auto channels = static_cast<std::size_t> (header.channelCount);
    std::int64_t delivered = 0;

    if (header.bytesPerSample == 4)
    {
        delivered = static_cast<std::int64_t> (
            std::fread (destination, channels * sizeof (float), static_cast<std::size_t> (wanted), file));

        // Stored floats come from a file: values that are not finite would poison the mix.
        for (std::int64_t i = 0; i < delivered * header.channelCount; ++i)
            if (! std::isfinite (destination[i]))
                destination[i] = 0.0f;
    }
    else
    {
        auto* buffer = reinterpret_cast<std::int16_t*> (conversionBuffer());

        if (buffer == nullptr)
            return 0;

        const std::int64_t framesPerChunk = conversionBufferBytes / std::int64_t (channels * sizeof (std::int16_t));

        while (delivered < wanted)
        {
            const std::int64_t chunkFrames = std::min (framesPerChunk, wanted - delivered);
            const auto got = static_cast<std::int64_t> (
                std::fread (buffer, channels * sizeof (std::int16_t), static_cast<std::size_t> (chunkFrames), file));
            float* out = destination + delivered * header.channelCount;

            // Uses the same 32768 scale as floatTo16, so -32768 becomes -1.0, 16384 becomes 0.5,
            // and a 16-bit value survives the trip to float and back.
            for (std::int64_t i = 0; i < got * header.channelCount; ++i)
                out[i] = static_cast<float> (buffer[i]) * (1.0f / 32768.0f);

            delivered += got;

            if (got < chunkFrames)
                break;
        }
    }

    positionFrame += delivered;
    return delivered;
}
