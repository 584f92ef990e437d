/*
 * Plays integer PCM wave files of one or two channels from disk. Opening walks the RIFF chunks
 * once and keeps the format, the place of the sample data, the unity note and the first loop;
 * reads then fetch whole stored frames and convert them to packed 16-bit or float values. The read
 * position is kept in frames beside the file's own position, and seeking and reading move both.
 * Closing gives up only the handle, so a later reopen needs no second walk but starts again at
 * frame 0.
 */
#include "MWaveFile.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

// Counts the handles held by all instances together. It goes up only once an open or reopen has
// fully succeeded and down in close, so failed attempts leave it unchanged.
std::atomic<int> MWaveFile::openFiles { 0 };

namespace
{
    // Little-endian fields of a block that was read whole; out-of-range offsets read as zero.
    template <std::size_t size>
    std::uint32_t readUnsigned (const std::array<std::uint8_t, size>& bytes, std::size_t offset, std::size_t width)
    {
        if (offset + width > size)
            return 0;

        std::uint32_t value = 0;

        // The lowest byte comes first: 44 AC 00 00 (hex) gives 0x0000AC44, which is 44100.
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint32_t> (bytes[offset + i]) << (8 * i);

        return value;
    }

    template <std::size_t size>
    std::uint16_t u16At (const std::array<std::uint8_t, size>& bytes, std::size_t offset)
    {
        return static_cast<std::uint16_t> (readUnsigned (bytes, offset, 2));
    }

    template <std::size_t size>
    std::uint32_t u32At (const std::array<std::uint8_t, size>& bytes, std::size_t offset)
    {
        return readUnsigned (bytes, offset, 4);
    }

    // Values from 2^31 up come out negative, which lets readChunks reject oversized sizes and
    // counts with a simple sign test.
    template <std::size_t size>
    std::int32_t i32At (const std::array<std::uint8_t, size>& bytes, std::size_t offset)
    {
        return static_cast<std::int32_t> (readUnsigned (bytes, offset, 4));
    }

    // Exactly four bytes are compared, so shorter ids need their trailing space, as in "fmt ".
    template <std::size_t size>
    bool idIs (const std::array<std::uint8_t, size>& bytes, std::size_t offset, const char* id)
    {
        return offset + 4 <= size && std::memcmp (bytes.data() + offset, id, 4) == 0;
    }

    // Seeks to an absolute position first, so callers need not care where an earlier read left the
    // file. A block cut short by the end of the file counts as a failure.
    template <std::size_t size>
    bool readBlockAt (std::FILE* file, std::int64_t position, std::array<std::uint8_t, size>& bytes)
    {
        return platform::seekFile (file, position, SEEK_SET) && std::fread (bytes.data(), 1, size, file) == size;
    }

    constexpr std::int64_t fmtBytes = 16;
    constexpr std::int64_t smplHeaderBytes = 36;
    constexpr std::int64_t smplLoopBytes = 24;
    constexpr std::int64_t cuePointBytes = 24;
    constexpr std::int32_t maximumLoops = 65536;

    //==============================================================================
    // Conversions of n frames from the stored layout (frames of blockAlign bytes, samples of
    // bytesPerSample bytes, little-endian) to interleaved 16-bit integers or floats.
    inline std::int32_t sample24As32 (const std::uint8_t* s)
    {
        // The three bytes fill the upper part of the word, which puts the sample's sign bit at bit
        // 31 and leaves the low byte zero. FF FF FF becomes 0xFFFFFF00, or -256, so the 32-bit
        // scale also fits 24-bit data.
        return static_cast<std::int32_t> (static_cast<std::uint32_t> (s[0]) << 8 | static_cast<std::uint32_t> (s[1]) << 16
                                          | static_cast<std::uint32_t> (s[2]) << 24);
    }

    inline std::int32_t sample32 (const std::uint8_t* s)
    {
        return static_cast<std::int32_t> (static_cast<std::uint32_t> (s[0]) | static_cast<std::uint32_t> (s[1]) << 8
                                          | static_cast<std::uint32_t> (s[2]) << 16
                                          | static_cast<std::uint32_t> (s[3]) << 24);
    }

    inline std::int16_t sample16 (const std::uint8_t* s)
    {
        return static_cast<std::int16_t> (static_cast<std::uint16_t> (s[0] | s[1] << 8));
    }

    // The source advances by blockAlign and the destination by one value per channel, so padding
    // inside stored frames is dropped. Mono 24-bit data with a blockAlign of 4 is read at bytes 0,
    // 4, 8 and so on, and written without gaps.
    template <typename Convert, typename Output>
    void convertFrames (const std::uint8_t* source, std::int64_t numFrames, int channels, std::int64_t blockAlign,
                        int bytesPerSample, Output* destination, Convert convert)
    {
        for (std::int64_t frame = 0; frame < numFrames; ++frame)
        {
            const std::uint8_t* stored = source + frame * blockAlign;

            for (int channel = 0; channel < channels; ++channel)
                *destination++ = convert (stored + channel * bytesPerSample);
        }
    }

    void convertToFloat (const std::uint8_t* source, std::int64_t numFrames, int channels, std::int64_t blockAlign,
                         int bytesPerSample, float* destination)
    {
        constexpr float scale8 = 1.0f / 128.0f;
        constexpr float scale16 = 1.0f / 32768.0f;
        constexpr float scale32 = 1.0f / 2147483648.0f;

        switch (bytesPerSample)
        {
            // 8-bit samples are unsigned with silence at 128: 0 becomes -1.0, 128 becomes 0.0 and
            // 255 becomes 127/128.
            case 1:
                convertFrames (source, numFrames, channels, blockAlign, 1, destination,
                               [] (const std::uint8_t* s) { return static_cast<float> (s[0] - 128) * scale8; });
                break;
            case 2:
                convertFrames (source, numFrames, channels, blockAlign, 2, destination,
                               [] (const std::uint8_t* s) { return static_cast<float> (sample16 (s)) * scale16; });
                break;
            case 3:
                convertFrames (source, numFrames, channels, blockAlign, 3, destination,
                               [] (const std::uint8_t* s) { return static_cast<float> (sample24As32 (s)) * scale32; });
                break;
            case 4:
                convertFrames (source, numFrames, channels, blockAlign, 4, destination,
                               [] (const std::uint8_t* s) { return static_cast<float> (sample32 (s)) * scale32; });
                break;
            default:
                break;
        }
    }

    void convertTo16 (const std::uint8_t* source, std::int64_t numFrames, int channels, std::int64_t blockAlign,
                      int bytesPerSample, std::int16_t* destination)
    {
        switch (bytesPerSample)
        {
            case 1:
                // Stored 0 becomes -32768 and 255 becomes 32512, so the result always fits 16
                // bits.
                convertFrames (source, numFrames, channels, blockAlign, 1, destination,
                               [] (const std::uint8_t* s) { return static_cast<std::int16_t> ((s[0] - 128) * 256); });
                break;
            case 2:
                convertFrames (source, numFrames, channels, blockAlign, 2, destination,
                               [] (const std::uint8_t* s) { return sample16 (s); });
                break;
            case 3:
                // v / 2^31 × 32768, truncated toward zero.
                convertFrames (source, numFrames, channels, blockAlign, 3, destination,
                               [] (const std::uint8_t* s) { return static_cast<std::int16_t> (sample24As32 (s) / 65536); });
                break;
            // The shift rounds down where the 24-bit division rounds toward zero: a stored -1
            // stays -1 here, but a 24-bit -1 becomes 0.
            case 4:
                // The upper 16 bits.
                convertFrames (source, numFrames, channels, blockAlign, 4, destination,
                               [] (const std::uint8_t* s) { return static_cast<std::int16_t> (sample32 (s) >> 16); });
                break;
            default:
                break;
        }
    }
} // namespace

//==============================================================================
MWaveFile::~MWaveFile()
{
    close();
}

int MWaveFile::openFileCount()
{
    return openFiles.load();
}

// The file and position arguments are ignored, as a wave file is found by its path alone. All
// per-sample fields are reset first so that nothing from a previously opened sample survives.
bool MWaveFile::open (const std::string& pathToOpen, std::FILE*, std::int64_t)
{
    close();

    filePath = pathToOpen;
    rate = 44100;
    channels = 2;
    storedBytesPerSample = 2;
    blockAlign = 4;
    dataOffset = 0;
    numFrames = 0;
    positionFrame = 0;
    smplSeen = false;
    loopSeen = false;
    // Stays in force when the file has no "smpl" chunk.
    unity = 60;
    loopStart = 0;
    loopEnd = 0;

    file = platform::openFile (filePath, "rb");

    if (file == nullptr)
        return false;

    std::int64_t fileSize = -1;

    if (platform::seekFile (file, 0, SEEK_END))
        fileSize = platform::tellFile (file);

    // The last seek puts the file on the first frame, matching positionFrame 0.
    if (fileSize < 0 || ! readChunks (fileSize) || ! platform::seekFile (file, dataOffset, SEEK_SET))
    {
        // The handle is closed directly because close() does nothing until opened is set, and this
        // handle has not been counted yet.
        std::fclose (file);
        file = nullptr;
        return false;
    }

    ++openFiles;
    opened = true;
    formatKnown = true;
    return true;
}

// Walks the RIFF chunks from the start of the file, reading each chunk's fields at absolute
// positions. The walk ends at the end of the RIFF chunk or of the file, whichever comes first.
bool MWaveFile::readChunks (std::int64_t fileSize)
{
    std::array<std::uint8_t, 12> riffHeader {};

    if (! readBlockAt (file, 0, riffHeader) || ! idIs (riffHeader, 0, "RIFF") || ! idIs (riffHeader, 8, "WAVE"))
        return false;

    // The RIFF size leaves out the first 8 bytes, so a size field of 36 means the chunk ends at
    // byte 44. It is read as unsigned, so sizes above 2 GB still work.
    const std::int64_t riffEnd = std::min (fileSize, std::int64_t (8) + u32At (riffHeader, 4));
    bool fmtSeen = false;
    bool dataSeen = false;
    std::int64_t rawLoopStart = 0;
    std::int64_t rawLoopEnd = 0;

    for (std::int64_t chunk = 12; chunk + 8 <= riffEnd;)
    {
        std::array<std::uint8_t, 8> chunkHeader {};

        if (! readBlockAt (file, chunk, chunkHeader))
            break;

        const std::int64_t size = i32At (chunkHeader, 4);
        const std::int64_t body = chunk + 8;

        if (size < 0)
            return false;

        if (idIs (chunkHeader, 0, "data"))
        {
            // The frame count is the data size divided by blockAlign, so the format has to be
            // known by now.
            if (! fmtSeen)
                return false;

            if (! dataSeen)
            {
                dataSeen = true;
                dataOffset = body;
                // The size is cut to what the file really holds: with 4-byte frames, a stated size
                // of 4000 and 1000 bytes left give 250 frames. An incomplete last frame is
                // dropped. The walk still advances by the stated size, which ends it for a cut-off
                // chunk.
                numFrames = std::max (std::int64_t (0), std::min (size, fileSize - body)) / blockAlign;
            }
        }
        else if (body + size > fileSize)
        {
            // Any other chunk cut off by the end of the file ends the walk.
            break;
        }
        else if (idIs (chunkHeader, 0, "fmt "))
        {
            std::array<std::uint8_t, fmtBytes> format {};

            // A format arriving after the data is refused, because numFrames was already worked
            // out with the earlier blockAlign.
            if (dataSeen || size < fmtBytes || ! readBlockAt (file, body, format))
                return false;

            const int formatTag = u16At (format, 0);
            const int channelCount = u16At (format, 2);
            const std::uint32_t samplesPerSecond = u32At (format, 4);
            const int frameBytes = u16At (format, 12);
            const int bitsPerSample = u16At (format, 14);

            // Format tag 1 is integer PCM, the only encoding the converters handle. The rate limit
            // keeps the later cast to int in range.
            if (formatTag != 1 || channelCount < 1 || channelCount > 2 || samplesPerSecond == 0
                || samplesPerSecond > INT_MAX)
                return false;

            if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
                return false;

            // A frame may be larger than its samples, but not smaller, or a conversion would read
            // past the frame. Stereo 24-bit data needs at least 6 bytes.
            if (frameBytes == 0 || frameBytes < channelCount * bitsPerSample / 8)
                return false;

            fmtSeen = true;
            channels = channelCount;
            rate = static_cast<int> (samplesPerSecond);
            storedBytesPerSample = bitsPerSample / 8;
            blockAlign = frameBytes;
        }
        else if (idIs (chunkHeader, 0, "smpl"))
        {
            std::array<std::uint8_t, smplHeaderBytes> sampler {};

            if (size < smplHeaderBytes || ! readBlockAt (file, body, sampler))
                return false;

            const std::int64_t loopCount = i32At (sampler, 28);

            // The chunk must have room for every loop it announces: two loops need 36 + 2 × 24 =
            // 84 bytes.
            if (loopCount < 0 || loopCount > maximumLoops || smplHeaderBytes + loopCount * smplLoopBytes > size)
                return false;

            smplSeen = true;
            unity = static_cast<std::uint8_t> (u32At (sampler, 12) & 0xff);

            if (loopCount > 0)
            {
                // Only the first loop is used. Its bounds stay raw until the walk is over, since
                // the data chunk that gives numFrames may come later.
                std::array<std::uint8_t, smplLoopBytes> loop {};

                if (! readBlockAt (file, body + smplHeaderBytes, loop))
                    return false;

                loopSeen = true;
                rawLoopStart = i32At (loop, 8);
                rawLoopEnd = i32At (loop, 12);
            }
        }
        else if (idIs (chunkHeader, 0, "cue "))
        {
            // Nothing is kept from the cue points; a count that does not fit the chunk makes the
            // whole file fail.
            std::array<std::uint8_t, 4> count {};

            if (size < 4 || ! readBlockAt (file, body, count))
                return false;

            const std::int64_t points = i32At (count, 0);

            if (points < 0 || 4 + points * cuePointBytes > size)
                return false;
        }

        // Chunks of odd size are followed by a pad byte; an "inst" chunk of 7 bytes is the usual case.
        chunk = body + size + (size & 1);
    }

    // From here on numFrames is at least 1, so numFrames - 1 below is a valid frame.
    if (! fmtSeen || ! dataSeen || numFrames <= 0)
        return false;

    // A loop must lie inside the sample; one that starts outside it is not a loop of this sample.
    if (loopSeen)
    {
        // A bad loop is only dropped, and the sample still opens without one.
        if (rawLoopStart < 0 || rawLoopEnd < rawLoopStart || rawLoopStart >= numFrames)
        {
            loopSeen = false;
        }
        else
        {
            loopStart = rawLoopStart;
            // The end frame is inclusive. In a sample of 1000 frames, a loop from 200 to 1000
            // becomes 200 to 999.
            loopEnd = std::min (rawLoopEnd, numFrames - 1);
        }
    }

    return true;
}

bool MWaveFile::reopen()
{
    // A source that is already open keeps its current read position.
    if (opened)
        return true;

    if (! formatKnown)
        return open (filePath, nullptr, 0);

    // The streaming worker reopens sources whose format the audio thread may be reading: only
    // the handle comes back, the format fields are left alone.
    file = platform::openFile (filePath, "rb");
    if (file == nullptr)
        return false;

    if (! platform::seekFile (file, dataOffset, SEEK_SET))
    {
        std::fclose (file);
        file = nullptr;
        return false;
    }

    // The position before the close is not restored, so a caller that wants to continue there must
    // seek.
    positionFrame = 0;
    ++openFiles;
    opened = true;
    return true;
}

void MWaveFile::close()
{
    // Makes repeated calls harmless, so the handle is closed and the count lowered once per
    // successful open. The format fields stay for reopen().
    if (! opened)
        return;

    std::fclose (file);
    file = nullptr;
    opened = false;
    --openFiles;
}

bool MWaveFile::seek (std::int64_t frame)
{
    if (! opened || frame < 0)
        return false;

    // Past the end the position only stops further reads; the file is not moved there.
    positionFrame = frame;
    // With 1000 frames, seek (1500) succeeds and leaves the file at the end of the data, while
    // positionFrame 1500 makes readFrames deliver 0.
    return platform::seekFile (file, dataOffset + std::min (frame, numFrames) * blockAlign, SEEK_SET);
}

std::int64_t MWaveFile::read16 (std::int16_t* destination, std::int64_t count)
{
    return readFrames (destination, count, false);
}

std::int64_t MWaveFile::readFloat (float* destination, std::int64_t count)
{
    return readFrames (destination, count, true);
}

// Reads in chunks that fit the conversion buffer, each with one block read, and converts each
// chunk as it arrives. 16-bit data without padding is read straight into a 16-bit destination.
std::int64_t MWaveFile::readFrames (void* destination, std::int64_t count, bool asFloat)
{
    // The position test also keeps reads from running into chunks that follow the sample data.
    if (! opened || destination == nullptr || count <= 0 || positionFrame >= numFrames)
        return 0;

    const std::int64_t wanted = std::min (count, numFrames - positionFrame);
    // Direct reading needs the stored frames to look exactly like the output: 16-bit, packed, and
    // in the machine's byte order, which MSoundFile.cpp asserts.
    const bool direct = ! asFloat && storedBytesPerSample == 2 && blockAlign == channels * 2;
    std::uint8_t* buffer = direct ? nullptr : conversionBuffer();

    if (! direct && buffer == nullptr)
        return 0;

    // Packed stereo 24-bit data has 6-byte frames, so 264600 / 6 = 44100 fit: a request for 100000
    // runs as 44100, 44100 and 11800. blockAlign comes from a 16-bit field, so at least 4 frames
    // always fit.
    const std::int64_t framesPerChunk =
        wanted * blockAlign <= conversionBufferBytes ? wanted : conversionBufferBytes / blockAlign;
    std::int64_t delivered = 0;

    while (delivered < wanted)
    {
        const std::int64_t chunkFrames = std::min (framesPerChunk, wanted - delivered);
        const std::int64_t firstValue = delivered * channels;
        void* target = direct ? static_cast<void*> (static_cast<std::int16_t*> (destination) + firstValue) : buffer;

        // With blockAlign as the item size, fread counts whole frames only.
        const auto got = static_cast<std::int64_t> (
            std::fread (target, static_cast<std::size_t> (blockAlign), static_cast<std::size_t> (chunkFrames), file));

        // Only the frames that arrived are converted, so the destination beyond them is left
        // untouched.
        if (asFloat)
            convertToFloat (buffer, got, channels, blockAlign, storedBytesPerSample,
                            static_cast<float*> (destination) + firstValue);
        else if (! direct)
            convertTo16 (buffer, got, channels, blockAlign, storedBytesPerSample,
                         static_cast<std::int16_t*> (destination) + firstValue);

        delivered += got;
        // Keeps the frame position in step with the file, so consecutive reads continue without a
        // seek.
        positionFrame += got;

        // A short read means the end of the file or an error. The caller sees it only as a smaller
        // return value.
        if (got < chunkFrames)
            break;
    }

    return delivered;
}
