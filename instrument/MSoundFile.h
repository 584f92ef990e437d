#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/** A zone's sample: a wave file on disk (MWaveFile) or sample data stored inside an instrument
    file (MEmbeddedSoundFile). A source tells the sample's format, seeks to a frame and reads
    frames from there as 16-bit integers or as floats of full scale ±1, channels interleaved.

    Threads: a source is used by one thread at a time: the loader while it attaches and loads its
    zone, the streaming worker afterwards. Conversions go through a buffer of the calling thread,
    so sources on different threads never share one. */
class MSoundFile
{
public:
    virtual ~MSoundFile() = default;

    /** Attaches to a sample: a wave file by path, or embedded data in an open instrument file at
        a byte position. False when the sample cannot be played. */
    virtual bool open (const std::string& path, std::FILE* file, std::int64_t position) = 0;

    /** Makes sure the source can be read (a closed wave file is opened again). */
    virtual bool reopen() = 0;

    /** Releases the disk handle, if the source has one of its own. */
    virtual void close() = 0;

    /** Appends the whole sample to output in the embedded form: the 24-byte header, then every
        frame as 16-bit integers (bytesPerSample 2) or floats (bytesPerSample 4). Refuses, writing
        nothing, any other bytesPerSample and a source that cannot be read; frames the source fails
        to deliver are written as silence, so the data always matches the header's length. */
    virtual bool writeEmbedded (std::FILE* output, int bytesPerSample);

    /** Reads up to numFrames frames from the current position; returns the frames delivered,
        0 at the end of the sample or when the source is not open. */
    virtual std::int64_t read16 (std::int16_t* destination, std::int64_t numFrames) = 0;
    virtual std::int64_t readFloat (float* destination, std::int64_t numFrames) = 0;

    /** Sets the read position; false when the source is not open or the frame is negative. */
    virtual bool seek (std::int64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    virtual std::int64_t lengthFrames() const = 0;

    /** Bytes of the stored sample data. */
    virtual std::int64_t storedSize() const = 0;

    /** Bytes of one stored sample value of one channel. */
    virtual int bytesPerSample() const = 0;

    /** The path the source was opened with (empty for embedded data). */
    virtual std::string path() const = 0;

    /** The part of path() after its last folder separator ("\" or "/"). */
    virtual std::string fileName() const;

    virtual bool hasUnityNote() const = 0;
    virtual bool hasLoop() const = 0;

    /** First and last frame of the sample's loop, both inside the sample when hasLoop(). */
    virtual std::int64_t loopStartFrame() const = 0;
    virtual std::int64_t loopEndFrame() const = 0;

    virtual std::int8_t unityNote() const = 0;

protected:
    static constexpr int conversionBufferBytes = 6 * 44100;

    /** The calling thread's conversion buffer of conversionBufferBytes, allocated on its first
        use; null when it cannot be allocated. Never called on the audio thread. */
    static std::uint8_t* conversionBuffer();
};
