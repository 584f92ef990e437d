#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** The "fmt " fields of a test file. blockAlign -1 means channels × bytes per sample;
    fmtChunkBytes above 16 pads the chunk with zeros (18 and 40 are common). */
struct WavFormat
{
    int formatTag = 1;
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;
    int blockAlign = -1;
    int fmtChunkBytes = 16;
};

/** Builds RIFF WAVE files chunk by chunk, in any order and with any damage, for tests.

    WavWriter().format (f).data (f, values).writeTo (path) writes a plain file; the chunk
    calls can be mixed freely (LIST before "fmt ", "data" before "fmt ", sizes that lie). */
class WavWriter
{
public:
    /** A chunk with its true size; an odd-sized body is followed by a pad byte. */
    WavWriter& chunk (const std::string& id, const std::vector<std::uint8_t>& body);

    /** A chunk whose header declares declaredSize whatever the body holds; no pad byte. */
    WavWriter& chunkDeclaringSize (const std::string& id, std::int32_t declaredSize, const std::vector<std::uint8_t>& body);

    WavWriter& format (const WavFormat& format);

    /** A "data" chunk of stored values encoded for the format's bit depth (see encodeSamples). */
    WavWriter& data (const WavFormat& format, const std::vector<std::int32_t>& storedValues);

    /** A "smpl" chunk with a unity note and forward loops given as (first frame, last frame). */
    WavWriter& sampler (int unityNote, const std::vector<std::pair<std::int32_t, std::int32_t>>& loops);

    /** A "cue " chunk with the given number of cue points. */
    WavWriter& cue (int numPoints);

    /** Replaces the RIFF size written in the header (by default the true size). */
    WavWriter& riffSize (std::uint32_t size);

    std::vector<std::uint8_t> bytes() const;
    bool writeTo (const std::string& utf8Path) const;

    /** Encodes stored values: 8-bit as unsigned bytes (0 to 255, 128 is zero), the others as
        signed little-endian integers of 2, 3 or 4 bytes. */
    static std::vector<std::uint8_t> encodeSamples (const std::vector<std::int32_t>& storedValues, int bitsPerSample);

    /** The stored value of a float sample of full scale ±1, rounded and clipped to the bit depth. */
    static std::int32_t quantize (float sample, int bitsPerSample);

    /** Writes a plain integer PCM file from interleaved float samples, with a "smpl" chunk when
        a unity note (0 to 127) or a loop (first frame, last frame) is given. */
    static bool writeFile (const std::string& utf8Path, const std::vector<float>& interleaved, int channels,
                           int sampleRate, int bitsPerSample = 16, int unityNote = -1,
                           std::pair<std::int32_t, std::int32_t> loop = { -1, -1 });

    /** Writes a mono 16-bit file of frames samples of a 441 Hz sine (an exact period of 100
        samples at 44.1 kHz) at the given peak level. */
    static bool writeSine (const std::string& utf8Path, int frames, float peak);

    static void putLittleEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int numBytes);

private:
    std::vector<std::uint8_t> body;
    bool riffSizeOverridden = false;
    std::uint32_t riffSizeValue = 0;
};
