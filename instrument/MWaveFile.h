#pragma once

#include "MSoundFile.h"

#include <atomic>

/** A RIFF WAVE file on disk: integer PCM of 8, 16, 24 or 32 bits, one or two channels, with an
    optional "smpl" chunk giving the unity note and the loop.

    open() walks the chunks and refuses what cannot be played safely: other format tags (float,
    extensible), more than two channels or none, other bit depths, a block align of zero or
    smaller than one frame, "data" before "fmt ", a negative chunk size, "cue " or "smpl" counts
    that do not fit their chunk, a file without "fmt " or without any whole frame of "data".
    A "data" chunk that runs past the end of the file is cut to the frames present.

    The file handle is held between open() and close(); streaming reopens and closes the file
    around every block it reads, so few handles stay open. Loader thread or streaming worker, one
    at a time. */
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;
    MWaveFile (const MWaveFile&) = delete;
    MWaveFile& operator= (const MWaveFile&) = delete;

    /** Opens the wave file at the UTF-8 path; file and position are not used. */
    bool open (const std::string& path, std::FILE* file, std::int64_t position) override;
    bool reopen() override;
    void close() override;

    std::int64_t read16 (std::int16_t* destination, std::int64_t numFrames) override;
    std::int64_t readFloat (float* destination, std::int64_t numFrames) override;
    bool seek (std::int64_t frame) override;

    bool isOpen() const override { return opened; }
    int sampleRate() const override { return rate; }
    int channelCount() const override { return channels; }
    std::int64_t lengthFrames() const override { return numFrames; }
    std::int64_t storedSize() const override { return numFrames * blockAlign; }
    int bytesPerSample() const override { return storedBytesPerSample; }
    std::string path() const override { return filePath; }
    bool hasUnityNote() const override { return smplSeen; }
    bool hasLoop() const override { return loopSeen; }
    std::int64_t loopStartFrame() const override { return loopStart; }
    std::int64_t loopEndFrame() const override { return loopEnd; }
    std::int8_t unityNote() const override { return static_cast<std::int8_t> (unity); }

    /** Wave files open in the whole process, read by the loader to keep the number of open
        handles bounded. Any thread. */
    static int openFileCount();

private:
    bool readChunks (std::int64_t fileSize);
    std::int64_t readFrames (void* destination, std::int64_t numFrames, bool asFloat);

    std::FILE* file = nullptr;
    std::string filePath;
    bool opened = false;
    /** Set once open() has read the format; reopen() then only reopens the file. */
    bool formatKnown = false;
    int rate = 44100;
    int channels = 2;
    int storedBytesPerSample = 2;
    std::int64_t blockAlign = 4;
    std::int64_t dataOffset = 0;
    std::int64_t numFrames = 0;
    std::int64_t positionFrame = 0;
    bool smplSeen = false;
    bool loopSeen = false;
    std::uint8_t unity = 60;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;

    static std::atomic<int> openFiles;
};
