#pragma once

#include "MSoundFile.h"

#include <cstddef>

/** The header in front of a sample stored inside an instrument file; the frames follow it,
    channels interleaved, as 16-bit integers (bytesPerSample 2) or floats (bytesPerSample 4). */
struct EmbeddedSampleHeader
{
    std::int32_t bytesPerSample;
    std::int32_t sampleRate;   // Hz
    std::int32_t channelCount;
    std::uint8_t reserved[4];
    std::int64_t lengthFrames;
};

static_assert (sizeof (EmbeddedSampleHeader) == 24);
static_assert (offsetof (EmbeddedSampleHeader, bytesPerSample) == 0);
static_assert (offsetof (EmbeddedSampleHeader, sampleRate) == 4);
static_assert (offsetof (EmbeddedSampleHeader, channelCount) == 8);
static_assert (offsetof (EmbeddedSampleHeader, reserved) == 12);
static_assert (offsetof (EmbeddedSampleHeader, lengthFrames) == 16);

/** A sample stored inside an open instrument file. The file handle belongs to the instrument and
    is shared by all its embedded sources, so every read sets the file position first; it must
    stay open as long as the source exists.

    open() refuses a header with bytes per sample other than 2 or 4, a channel count other than
    1 or 2, a sample rate that is not positive and a length that is not positive; a length that
    runs past the end of the file is cut to the frames present.

    Loader thread or streaming worker, one at a time (and one at a time per shared handle). */
class MEmbeddedSoundFile : public MSoundFile
{
public:
    MEmbeddedSoundFile() = default;
    MEmbeddedSoundFile (const MEmbeddedSoundFile&) = delete;
    MEmbeddedSoundFile& operator= (const MEmbeddedSoundFile&) = delete;

    /** Attaches to the sample whose header starts at the byte position in file; path is not used. */
    bool open (const std::string& path, std::FILE* file, std::int64_t position) override;

    /** The instrument owns the handle: nothing to reopen or close. */
    bool reopen() override { return opened; }
    void close() override {}

    std::int64_t read16 (std::int16_t* destination, std::int64_t numFrames) override;
    std::int64_t readFloat (float* destination, std::int64_t numFrames) override;
    bool seek (std::int64_t frame) override;

    bool isOpen() const override { return opened; }
    int sampleRate() const override { return header.sampleRate; }
    int channelCount() const override { return header.channelCount; }
    std::int64_t lengthFrames() const override { return header.lengthFrames; }
    std::int64_t storedSize() const override { return header.lengthFrames * frameBytes(); }
    int bytesPerSample() const override { return header.bytesPerSample; }
    std::string path() const override { return {}; }
    bool hasUnityNote() const override { return false; }
    bool hasLoop() const override { return false; }
    std::int64_t loopStartFrame() const override { return 0; }
    std::int64_t loopEndFrame() const override { return 0; }
    std::int8_t unityNote() const override { return 0; }

    /** Reads or writes the 24-byte header at the file's current position. */
    static bool readHeader (std::FILE* file, EmbeddedSampleHeader& header);
    static bool writeHeader (std::FILE* file, const EmbeddedSampleHeader& header);

private:
    std::int64_t frameBytes() const { return std::int64_t (header.channelCount) * header.bytesPerSample; }
    std::int64_t framesToRead (std::int64_t numFrames) const;
    bool seekToPosition();

    std::FILE* file = nullptr; // shared, owned by the instrument
    std::int64_t basePosition = 0;
    bool opened = false;
    EmbeddedSampleHeader header {};
    std::int64_t positionFrame = 0;
};
