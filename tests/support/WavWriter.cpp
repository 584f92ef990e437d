/*
 * Builds a wave file from chunks appended to one growing body, in the order of the calls. Each
 * chunk method returns the writer, so calls can be chained, and bytes puts the RIFF header in
 * front without changing the body. Sizes and format fields can be set to disagree with the
 * contents, which lets tests produce malformed files. writeFile takes the ordinary route: it
 * quantizes float samples, then writes format, data and, where wanted, sampler information.
 */
#include "WavWriter.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <cmath>

// Appends the lowest numBytes bytes, low byte first, and drops the rest: 0x123456 in 2 bytes
// becomes 56 34. numBytes may be at most 8, the width of the value.
void WavWriter::putLittleEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        bytes.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

// Writes the declared size without comparing it with the body, and adds no padding. A size of -1
// is stored as FF FF FF FF. Ids are cut or filled with spaces to four characters.
WavWriter& WavWriter::chunkDeclaringSize (const std::string& id, std::int32_t declaredSize,
                                          const std::vector<std::uint8_t>& chunkBody)
{
    for (int i = 0; i < 4; ++i)
        body.push_back (static_cast<std::uint8_t> (i < (int) id.size() ? id[(size_t) i] : ' '));

    putLittleEndian (body, static_cast<std::uint32_t> (declaredSize), 4);
    body.insert (body.end(), chunkBody.begin(), chunkBody.end());
    return *this;
}

WavWriter& WavWriter::chunk (const std::string& id, const std::vector<std::uint8_t>& chunkBody)
{
    chunkDeclaringSize (id, static_cast<std::int32_t> (chunkBody.size()), chunkBody);

    // The padding byte keeps the next chunk at an even offset and is not counted in the size
    // written above.
    if (chunkBody.size() % 2 != 0)
        body.push_back (0);

    return *this;
}

WavWriter& WavWriter::format (const WavFormat& f)
{
    // A negative blockAlign means it is derived: 2 channels of 16 bits give 4 bytes per frame, and
    // so 176400 bytes per second at 44100 Hz. Zero is written as given.
    const int blockAlign = f.blockAlign >= 0 ? f.blockAlign : f.channels * (f.bitsPerSample / 8);
    std::vector<std::uint8_t> fields;
    putLittleEndian (fields, static_cast<std::uint16_t> (f.formatTag), 2);
    putLittleEndian (fields, static_cast<std::uint16_t> (f.channels), 2);
    putLittleEndian (fields, static_cast<std::uint32_t> (f.sampleRate), 4);
    putLittleEndian (fields, static_cast<std::uint32_t> (f.sampleRate * blockAlign), 4);
    putLittleEndian (fields, static_cast<std::uint16_t> (blockAlign), 2);
    putLittleEndian (fields, static_cast<std::uint16_t> (f.bitsPerSample), 2);
    // The fields above take 16 bytes. A smaller fmtChunkBytes cuts them off, a larger one adds
    // zeros, and a negative one leaves the chunk empty.
    fields.resize ((size_t) std::max (f.fmtChunkBytes, 0), 0);
    return chunk ("fmt ", fields);
}

// Uses only the bit depth of the format; the values must already be in their stored form, as
// quantize returns them.
WavWriter& WavWriter::data (const WavFormat& f, const std::vector<std::int32_t>& storedValues)
{
    return chunk ("data", encodeSamples (storedValues, f.bitsPerSample));
}

// Writes 36 bytes of header and 24 for each loop, so one loop makes a 60-byte chunk. An empty list
// is valid and declares zero loops.
WavWriter& WavWriter::sampler (int unityNote, const std::vector<std::pair<std::int32_t, std::int32_t>>& loops)
{
    std::vector<std::uint8_t> fields;
    putLittleEndian (fields, 0, 4);                                 // manufacturer
    putLittleEndian (fields, 0, 4);                                 // product
    // One frame at 44100 Hz lasts 1000000000 / 44100 ns, rounded to 22676. The value stays the
    // same for other sample rates.
    putLittleEndian (fields, 22676, 4);                             // sample period, ns
    putLittleEndian (fields, static_cast<std::uint32_t> (unityNote), 4);
    putLittleEndian (fields, 0, 4);                                 // pitch fraction
    putLittleEndian (fields, 0, 4);                                 // SMPTE format
    putLittleEndian (fields, 0, 4);                                 // SMPTE offset
    putLittleEndian (fields, loops.size(), 4);
    putLittleEndian (fields, 0, 4);                                 // sampler data bytes

    for (size_t i = 0; i < loops.size(); ++i)
    {
        putLittleEndian (fields, i, 4);                             // cue point id
        putLittleEndian (fields, 0, 4);                             // forward loop
        putLittleEndian (fields, static_cast<std::uint32_t> (loops[i].first), 4);
        putLittleEndian (fields, static_cast<std::uint32_t> (loops[i].second), 4);
        putLittleEndian (fields, 0, 4);                             // fraction
        putLittleEndian (fields, 0, 4);                             // play count: endless
    }

    return chunk ("smpl", fields);
}

// Places the points 100 frames apart, starting at 0: three points lie at 0, 100 and 200, and make
// a chunk body of 4 + 3 * 24 = 76 bytes.
WavWriter& WavWriter::cue (int numPoints)
{
    std::vector<std::uint8_t> fields;
    putLittleEndian (fields, static_cast<std::uint32_t> (numPoints), 4);

    for (int i = 0; i < numPoints; ++i)
    {
        putLittleEndian (fields, static_cast<std::uint32_t> (i), 4); // id
        putLittleEndian (fields, static_cast<std::uint32_t> (i * 100), 4); // position
        fields.insert (fields.end(), { 'd', 'a', 't', 'a' });
        putLittleEndian (fields, 0, 4);                            // chunk start
        putLittleEndian (fields, 0, 4);                            // block start
        putLittleEndian (fields, static_cast<std::uint32_t> (i * 100), 4); // sample offset
    }

    return chunk ("cue ", fields);
}

// Replaces only the size in the RIFF header; the body is still written in full. The separate flag
// lets 0 be used as an override too.
WavWriter& WavWriter::riffSize (std::uint32_t size)
{
    riffSizeOverridden = true;
    riffSizeValue = size;
    return *this;
}

std::vector<std::uint8_t> WavWriter::bytes() const
{
    std::vector<std::uint8_t> file { 'R', 'I', 'F', 'F' };
    // The size counts the WAVE tag and the chunks, but not the eight bytes before them: a 34-byte
    // body gives 38 in a file of 46 bytes.
    putLittleEndian (file, riffSizeOverridden ? riffSizeValue : static_cast<std::uint32_t> (4 + body.size()), 4);
    file.insert (file.end(), { 'W', 'A', 'V', 'E' });
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

bool WavWriter::writeTo (const std::string& utf8Path) const
{
    const auto content = bytes();
    std::FILE* out = platform::openFile (utf8Path, "wb");

    if (out == nullptr)
        return false;

    const bool ok = std::fwrite (content.data(), 1, content.size(), out) == content.size();
    // Closing comes first in the condition, so the file is closed even after a short write.
    return std::fclose (out) == 0 && ok;
}

std::vector<std::uint8_t> WavWriter::encodeSamples (const std::vector<std::int32_t>& storedValues, int bitsPerSample)
{
    const int numBytes = bitsPerSample / 8;
    std::vector<std::uint8_t> encoded;
    encoded.reserve (storedValues.size() * (size_t) numBytes);

    // Negative values keep their two's complement low bytes: -2 in 24 bits becomes FE FF FF.
    for (const auto value : storedValues)
        putLittleEndian (encoded, static_cast<std::uint32_t> (value), numBytes);

    return encoded;
}

std::int32_t WavWriter::quantize (float sample, int bitsPerSample)
{
    // Computed in double, because float cannot hold the 32-bit maximum of 2147483647 exactly.
    const double fullScale = std::ldexp (1.0, bitsPerSample - 1);
    // The positive side ends one step lower: in 16 bits, 0.5 gives 16384, 1.0 gives 32767 and -1.0
    // gives -32768.
    const double value = std::clamp (std::round ((double) sample * fullScale), -fullScale, fullScale - 1.0);
    // Wave files store 8-bit samples unsigned, so silence becomes 128 and the range is 0 to 255.
    return static_cast<std::int32_t> (value) + (bitsPerSample == 8 ? 128 : 0);
}

bool WavWriter::writeFile (const std::string& utf8Path, const std::vector<float>& interleaved, int channels,
                           int sampleRate, int bitsPerSample, int unityNote, std::pair<std::int32_t, std::int32_t> loop)
{
    WavFormat f;
    f.channels = channels;
    f.sampleRate = sampleRate;
    f.bitsPerSample = bitsPerSample;

    std::vector<std::int32_t> stored;
    stored.reserve (interleaved.size());

    for (const float sample : interleaved)
        stored.push_back (quantize (sample, bitsPerSample));

    WavWriter writer;
    writer.format (f).data (f, stored);

    // A negative note or loop start means not given. With neither there is no sampler chunk; a
    // loop alone gets note 60, and a note alone gets an empty loop list.
    if (unityNote >= 0 || loop.first >= 0)
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> loops;

        if (loop.first >= 0)
            loops.push_back (loop);

        writer.sampler (unityNote >= 0 ? unityNote : 60, loops);
    }

    return writer.writeTo (utf8Path);
}

bool WavWriter::writeSine (const std::string& utf8Path, int frames, float peak)
{
    std::vector<float> sine ((size_t) frames);
    // 441 Hz at 44100 Hz makes a period of exactly 100 frames, so the positive peak falls on frame
    // 25.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = peak * (float) std::sin (2.0 * 3.14159265358979 * 441.0 * (double) i / 44100.0);
    return writeFile (utf8Path, sine, 1, 44100);
}
