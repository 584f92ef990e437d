/*
 * Checks the sample sources behind MSoundFile: MWaveFile, which reads WAV files, and
 * MEmbeddedSoundFile, which reads samples stored inside a larger file. Most tests build bytes with
 * WavWriter, put them in the fixture's temporary folder, open them through a source and compare
 * format, loop, length and samples with values computed here. storedValues supplies the integers
 * to store, expectedFloat and expected16 say what must come back, and readAll fetches a whole
 * source in pieces. Other tests feed broken or random bytes and watch MWaveFile::openFileCount,
 * the process-wide number of open wave files, to see that handles are given back. The embedded
 * tests first write a header and samples into a shared FILE, then read from the position where
 * they began.
 */
#include "instrument/MEmbeddedSoundFile.h"
#include "instrument/MWaveFile.h"
#include "platform/FileIO.h"
#include "platform/Thread.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// Stored values for a bit depth: the extremes and zero first, then values from a fixed seed.
std::vector<std::int32_t> storedValues (int bitsPerSample, std::int64_t count, unsigned seed)
{
    // The shift is done in 64 bits because 1 << 31 does not fit a 32-bit int; for 32 bits this
    // gives -2147483648, and for 16 bits -32768.
    const auto low = (std::int32_t) (bitsPerSample == 8 ? 0 : -(std::int64_t (1) << (bitsPerSample - 1)));
    const std::int32_t high = bitsPerSample == 8 ? 255 : (std::int32_t) ((std::int64_t (1) << (bitsPerSample - 1)) - 1);
    // 8-bit WAV samples are unsigned with silence at 128, while the wider depths are signed with
    // silence at 0.
    const std::int32_t zero = bitsPerSample == 8 ? 128 : 0;
    // With the neighbours of zero and of both limits in front, a sign or offset mistake shows in
    // the first seven values, whatever the seed.
    std::vector<std::int32_t> values { low, high, zero, zero + 1, zero - 1, low + 1, high - 1 };

    // These lie on both sides of one 16-bit step, which is 256 in 24-bit units. Cutting toward
    // zero turns -255 into 0 and -256 into -1, so they tell apart the ways of rounding.
    if (bitsPerSample == 24)
        values.insert (values.end(), { -256, -255, 255, 256, -65536 });

    // The same idea for 32 bits, where one 16-bit step is 65536. Rounding down turns both -65535
    // and -1 into -1, but 65535 into 0.
    if (bitsPerSample == 32)
        values.insert (values.end(), { -65536, -65535, 65535, 65536, -1 });

    // The same seed repeats the same sequence on a given standard library, so a failure comes back
    // on the next run.
    std::mt19937 random (seed);
    std::uniform_int_distribution<std::int32_t> any (low, high);

    while ((std::int64_t) values.size() < count)
        values.push_back (any (random));

    // Only matters when count is smaller than the list of fixed values, which the loop above
    // leaves untouched; the result has exactly count values either way.
    values.resize ((size_t) count);
    return values;
}

// What the sources must deliver for a stored value, written from the format's definition.
float expectedFloat (std::int32_t stored, int bitsPerSample)
{
    // The divisors are powers of two and the arithmetic is in double, so the quotients are exact
    // and the cast to float is the only rounding. That is why the tests may compare with == and
    // !=.
    switch (bitsPerSample)
    {
        case 8: return (float) ((stored - 128) / 128.0);
        case 16: return (float) (stored / 32768.0);
        // Multiplying by 256 moves the 24-bit value to the top of a 32-bit range, so the result
        // equals stored / 8388608: 16384 gives 0.001953125.
        case 24: return (float) (stored * 256.0 / 2147483648.0);
        // A float has 24 significant bits, so large 32-bit values are rounded here: 2147483647
        // becomes 1.0f.
        default: return (float) (stored / 2147483648.0);
    }
}

// The depths do not round alike: 24-bit values are cut toward zero, 32-bit values are rounded
// down. So -255 in 24 bits becomes 0, while -65535 in 32 bits becomes -1. The two rules must stay
// separate for the comparisons to hold.
std::int16_t expected16 (std::int32_t stored, int bitsPerSample)
{
    switch (bitsPerSample)
    {
        // The result spans -32768 to 127 * 256 = 32512, so an 8-bit source never reaches 32767.
        case 8: return (std::int16_t) ((stored - 128) * 256);
        case 16: return (std::int16_t) stored;
        // The factors reduce to stored / 256, for instance 16384 / 256 = 64 and -256 / 256 = -1.
        case 24: return (std::int16_t) std::trunc (stored * 256.0 / 2147483648.0 * 32768.0);
        default: return (std::int16_t) std::floor (stored / 65536.0); // the upper 16 bits
    }
}

// Reads the whole source in pieces of pieceFrames, as 16-bit values or floats.
template <typename Sample>
std::vector<Sample> readAll (MSoundFile& source, std::int64_t pieceFrames)
{
    // The buffer holds exactly the announced length, with the channels interleaved. Callers may
    // ask for more frames than remain, so the source has to stop at its end or it would write past
    // this vector.
    std::vector<Sample> values ((size_t) (source.lengthFrames() * source.channelCount()));
    std::int64_t done = 0;

    // Every call starts at frame 0, so a source can be read as floats and then again as 16-bit
    // values. The check is not a fatal ASSERT because those need a function returning void.
    EXPECT_TRUE (source.seek (0));

    while (done < source.lengthFrames())
    {
        // done counts frames while the pointer moves in samples, hence the factor: after 7777
        // stereo frames the next piece lands at index 15554.
        Sample* destination = values.data() + done * source.channelCount();
        std::int64_t got = 0;

        if constexpr (std::is_same_v<Sample, float>)
            got = source.readFloat (destination, pieceFrames);
        else
            got = source.read16 (destination, pieceFrames);

        // A source that stops early would otherwise keep this loop going forever; the shortfall is
        // reported by the length check below, and the values not read stay 0.
        if (got <= 0)
            break;

        done += got;
    }

    EXPECT_EQ (done, source.lengthFrames());
    return values;
}

// The members with defaults come last, so a row in the table names only what departs from a plain
// 16-byte fmt chunk followed by tightly packed data.
struct FormatCase
{
    const char* name;
    int channels;
    int bitsPerSample;
    std::int64_t numFrames;
    int padBytes = 0;          // unused bytes at the end of each frame (block align beyond the samples)
    int fmtChunkBytes = 16;
    bool oddListBeforeFmt = false;
    bool chunksAfterData = false; // "cue ", a 7-byte "inst" and a LIST after the samples
};

// googletest builds a new fixture for each test, so every test has its own folder and file names
// can be reused between tests.
class SampleSourceTest : public ::testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE (folder.isValid()); }

    // Returns the path even if writing failed, after recording the failure; the caller's open then
    // decides how the test goes on.
    std::string write (const std::string& name, const WavWriter& writer)
    {
        const std::string path = folder.file (name);
        EXPECT_TRUE (writer.writeTo (path));
        return path;
    }

    // Takes raw bytes instead of a WavWriter, for files that are wrong on purpose. An existing
    // file of that name is emptied by "wb", so loops can use one name for round after round.
    std::string writeBytes (const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = folder.file (name);
        std::FILE* out = platform::openFile (path, "wb");
        EXPECT_NE (out, nullptr);

        if (out != nullptr)
        {
            // An empty vector may hand out a null data pointer, so fwrite is not called for it;
            // the result is then a file of 0 bytes.
            const bool written = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), out) == bytes.size();
            EXPECT_TRUE (written);
            std::fclose (out);
        }

        return path;
    }

    TemporaryFolder folder;
};

// A data chunk of stored values with padBytes of zeros after every frame.
std::vector<std::uint8_t> paddedFrames (const std::vector<std::int32_t>& values, int channels, int bits, int padBytes)
{
    std::vector<std::uint8_t> bytes;

    for (size_t i = 0; i < values.size(); ++i)
    {
        // The cast keeps the two's complement bits and only the lowest bits / 8 bytes are stored:
        // -256 in 24 bits becomes 00 ff ff.
        WavWriter::putLittleEndian (bytes, (std::uint32_t) values[i], bits / 8);

        // True after the last channel of a frame: for stereo at i = 1, 3, 5 and so on, for mono
        // after every value.
        if ((int) (i % (size_t) channels) == channels - 1)
            bytes.insert (bytes.end(), (size_t) padBytes, 0);
    }

    return bytes;
}
} // namespace

//==============================================================================
TEST_F (SampleSourceTest, EveryFormatAndChunkLayoutReadsBackAsWritten)
{
    // The long rows hold between 400000 and 600000 data bytes, so each needs at least two
    // conversion chunks. The padded 24-bit one has 100000 frames of 4 bytes, of which only 3 carry
    // the sample.
    const FormatCase cases[] = {
        { "8-bit mono", 1, 8, 1000 },
        { "8-bit stereo", 2, 8, 1000 },
        { "16-bit mono", 1, 16, 1000 },
        { "16-bit stereo, odd LIST before a 16-byte fmt", 2, 16, 1000, 0, 16, true },
        { "16-bit stereo, 18-byte fmt, chunks after data", 2, 16, 1000, 0, 18, false, true },
        { "16-bit mono padded to 4 bytes a frame", 1, 16, 1000, 2 },
        { "24-bit mono", 1, 24, 1000 },
        { "24-bit stereo", 2, 24, 1000, 0, 16, true, true },
        { "32-bit mono", 1, 32, 1000 },
        { "32-bit stereo", 2, 32, 1000 },
        // Longer than one conversion chunk of 264600 bytes.
        { "8-bit stereo, many chunks", 2, 8, 300000 },
        { "16-bit stereo, many chunks", 2, 16, 150000 },
        { "24-bit stereo, many chunks", 2, 24, 100000 },
        { "32-bit stereo, many chunks", 2, 32, 70000 },
        { "24-bit mono padded, many chunks", 1, 24, 100000, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        WavFormat format;
        format.channels = c.channels;
        format.bitsPerSample = c.bitsPerSample;
        format.sampleRate = 48000;
        // The size in bytes of one stored frame: 24-bit mono with one pad byte gives 1 * 24 / 8 +
        // 1 = 4. A reader that stepped by sample size alone would drift by one byte per frame.
        format.blockAlign = c.channels * c.bitsPerSample / 8 + c.padBytes;
        format.fmtChunkBytes = c.fmtChunkBytes;

        const auto values = storedValues (c.bitsPerSample, c.numFrames * c.channels, 42);

        WavWriter writer;

        // Five bytes is an odd size, so the fmt chunk is found only if the pad byte after this
        // chunk is skipped.
        if (c.oddListBeforeFmt)
            writer.chunk ("LIST", { 'I', 'N', 'F', 'O', 'x' });

        writer.format (format).chunk ("data", paddedFrames (values, c.channels, c.bitsPerSample, c.padBytes));

        // These chunks follow the samples, and two have odd sizes (7 and 3 bytes), so walking past
        // them also depends on the pad byte. None of them may change the length or the sample
        // values.
        if (c.chunksAfterData)
            writer.cue (2).chunk ("inst", { 60, 0, 0, 0, 127, 0, 127 }).chunk ("LIST", { 'a', 'b', 'c' });

        MWaveFile source;
        ASSERT_TRUE (source.open (write ("format.wav", writer), nullptr, 0));
        EXPECT_EQ (source.channelCount(), c.channels);
        EXPECT_EQ (source.sampleRate(), 48000);
        EXPECT_EQ (source.bytesPerSample(), c.bitsPerSample / 8);
        EXPECT_EQ (source.lengthFrames(), c.numFrames);
        // No row has a smpl chunk, so neither a loop nor a unity note may be reported, not even
        // where an "inst" chunk starting with 60 is present.
        EXPECT_FALSE (source.hasLoop());
        EXPECT_FALSE (source.hasUnityNote());

        // Floats in one read; 16-bit values in pieces that do not divide the length.
        const auto floats = readAll<float> (source, c.numFrames);
        const auto shorts = readAll<std::int16_t> (source, 7777);

        int mismatches = 0;

        // Stops after five reported values, as a wrong conversion would otherwise print a message
        // for hundreds of thousands of samples.
        for (size_t i = 0; i < values.size() && mismatches < 5; ++i)
        {
            if (floats[i] != expectedFloat (values[i], c.bitsPerSample) || shorts[i] != expected16 (values[i], c.bitsPerSample))
            {
                ++mismatches;
                ADD_FAILURE() << "value " << i << " stored " << values[i] << ": float " << floats[i] << " expected "
                              << expectedFloat (values[i], c.bitsPerSample) << ", 16-bit " << shorts[i] << " expected "
                              << expected16 (values[i], c.bitsPerSample);
            }
        }

        // Seeking into the middle reads from there; at the end nothing more comes.
        const std::int64_t middle = c.numFrames / 2 + 1;
        std::vector<float> two ((size_t) (2 * c.channels));
        ASSERT_TRUE (source.seek (middle));
        EXPECT_EQ (source.readFloat (two.data(), 2), 2);
        // Frames become value indexes by the channel count: with 1000 stereo frames, middle is 501
        // and the first value expected is values[1002].
        EXPECT_EQ (two[0], expectedFloat (values[(size_t) (middle * c.channels)], c.bitsPerSample));
        EXPECT_EQ (source.readFloat (two.data(), 2), 2);
        ASSERT_TRUE (source.seek (c.numFrames - 1));
        // One frame is left and two are asked for, so the count must be cut to 1; the read after
        // it finds nothing and returns 0 instead of failing.
        EXPECT_EQ (source.readFloat (two.data(), 2), 1);
        EXPECT_EQ (source.readFloat (two.data(), 2), 0);
    }
}

// The expected numbers are written out by hand here, so this test does not depend on expectedFloat
// and expected16 being right.
TEST_F (SampleSourceTest, ReferenceValuesOfEachBitDepth)
{
    struct Row
    {
        int bits;
        std::vector<std::uint8_t> frameBytes;
        float expectedFloat;
        std::int16_t expected16;
    };

    // Bytes are in little-endian order: 00 40 00 is 0x004000 = 16384, which gives 16384 / 256 = 64
    // in 16 bits. ff ff ff is -1 in 24 bits and is cut to 0, while four ff bytes are -1 in 32 bits
    // and stay -1, since there the upper half is taken.
    const Row rows[] = {
        { 8, { 128 }, 0.0f, 0 },
        { 8, { 0 }, -1.0f, -32768 },
        { 8, { 255 }, 127.0f / 128.0f, 32512 },
        { 16, { 0x00, 0x80 }, -1.0f, -32768 },
        { 16, { 0xff, 0x7f }, 32767.0f / 32768.0f, 32767 },
        { 24, { 0x00, 0x00, 0x80 }, -1.0f, -32768 },
        { 24, { 0x00, 0x40, 0x00 }, 16384.0f / 8388608.0f, 64 },
        { 24, { 0x00, 0xff, 0xff }, -256.0f / 8388608.0f, -1 },
        { 24, { 0xff, 0xff, 0xff }, -1.0f / 8388608.0f, 0 },
        { 32, { 0x00, 0x00, 0x00, 0x80 }, -1.0f, -32768 },
        { 32, { 0x00, 0x00, 0x00, 0x40 }, 0.5f, 16384 },
        { 32, { 0xff, 0xff, 0xff, 0xff }, -1.0f / 2147483648.0f, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.bits << "-bit, first byte " << (int) row.frameBytes[0]);

        WavFormat format;
        format.channels = 2;
        format.bitsPerSample = row.bits;
        std::vector<std::uint8_t> data;

        // Repeats the same sample over 3 stereo frames, so the six values read back must be equal;
        // a wrong frame step would mix bytes of neighbouring samples.
        for (int frame = 0; frame < 3; ++frame)
            for (int channel = 0; channel < 2; ++channel)
                data.insert (data.end(), row.frameBytes.begin(), row.frameBytes.end());

        MWaveFile source;
        ASSERT_TRUE (source.open (write ("reference.wav", WavWriter().format (format).chunk ("data", data)), nullptr, 0));

        std::vector<float> floats (6);
        std::vector<std::int16_t> shorts (6);
        // Read straight after open, without a seek, so this also requires a newly opened source to
        // stand at frame 0.
        EXPECT_EQ (source.readFloat (floats.data(), 3), 3);
        ASSERT_TRUE (source.seek (0));
        EXPECT_EQ (source.read16 (shorts.data(), 3), 3);

        for (int i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ (floats[(size_t) i], row.expectedFloat);
            EXPECT_EQ (shorts[(size_t) i], row.expected16);
        }
    }
}

//==============================================================================
TEST_F (SampleSourceTest, SamplerChunkGivesUnityNoteAndFirstLoop)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> loops;
        bool expectLoop;
        std::int64_t expectStart, expectEnd;
    };

    // Loop ends are inclusive, so in a file of 1000 frames the last valid end is 999 and a start
    // of 1000 already lies outside. An end too far is cut, but a bad start or a reversed pair
    // drops the loop.
    const Row rows[] = {
        { "no loop", {}, false, 0, 0 },
        { "one loop", { { 100, 899 } }, true, 100, 899 },
        { "two loops: the first is used", { { 10, 20 }, { 300, 700 } }, true, 10, 20 },
        { "loop end past the sample is cut to its last frame", { { 500, 5000 } }, true, 500, 999 },
        { "loop starting past the sample is no loop", { { 1000, 1200 } }, false, 0, 0 },
        { "negative loop start is no loop", { { -5, 200 } }, false, 0, 0 },
        { "loop ending before it starts is no loop", { { 400, 300 } }, false, 0, 0 },
    };

    WavFormat format;
    const auto values = storedValues (16, 1000, 7);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // The sampler chunk comes before the samples here, after them in the next file.
        for (const bool samplerFirst : { true, false })
        {
            WavWriter writer;
            writer.format (format);

            // A loop can be checked against the length only once the data chunk's size is known,
            // so both chunk orders must lead to the same loop.
            if (samplerFirst)
                writer.sampler (67, row.loops).data (format, values);
            else
                writer.data (format, values).sampler (67, row.loops);

            MWaveFile source;
            ASSERT_TRUE (source.open (write ("smpl.wav", writer), nullptr, 0));
            // The unity note stands apart from the loops: it must be reported even for rows whose
            // loop is missing or dropped.
            EXPECT_TRUE (source.hasUnityNote());
            EXPECT_EQ (source.unityNote(), 67);
            EXPECT_EQ (source.hasLoop(), row.expectLoop);

            if (row.expectLoop)
            {
                EXPECT_EQ (source.loopStartFrame(), row.expectStart);
                EXPECT_EQ (source.loopEndFrame(), row.expectEnd);
            }

            EXPECT_EQ (source.lengthFrames(), 1000);
        }
    }
}

//==============================================================================
TEST_F (SampleSourceTest, FilesThatCannotBePlayedAreRefused)
{
    // The common starting point of the rows below. Each changes one aspect of it, so a refusal can
    // be traced to that aspect.
    WavFormat mono16;
    const auto values = storedValues (16, 100, 3);
    // Changes a copy of the format, so rows do not affect each other, and uses it for both the fmt
    // chunk and the samples.
    auto withFormat = [&] (std::function<void (WavFormat&)> change)
    {
        WavFormat f = mono16;
        change (f);
        return WavWriter().format (f).data (f, values).bytes();
    };
    // Puts the extra chunk between fmt and data, so the reader meets it before it has found any
    // samples.
    auto plainWith = [&] (std::function<void (WavWriter&)> add)
    {
        WavWriter writer;
        writer.format (mono16);
        add (writer);
        return writer.data (mono16, values).bytes();
    };

    struct Row
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };

    std::vector<std::uint8_t> wrongRiff = WavWriter().format (mono16).data (mono16, values).bytes();
    wrongRiff[0] = 'X';
    // Copied from the damaged bytes, so the first letter is put back to 'R' before the form type
    // at offset 8 is spoiled; only one tag is wrong in each file.
    std::vector<std::uint8_t> wrongWave = wrongRiff;
    wrongWave[0] = 'R';
    wrongWave[8] = 'X';

    // Rows with no channels, no bits or 12 bits set a block align of 2 themselves, so that a bad
    // block align is not a second reason to refuse them. Three channels and 64 bits are refused
    // although their headers are otherwise consistent.
    const Row rows[] = {
        { "empty file", {} },
        { "RIFF tag missing", wrongRiff },
        { "WAVE tag missing", wrongWave },
        { "float samples", withFormat ([] (WavFormat& f) { f.formatTag = 3; f.bitsPerSample = 32; }) },
        { "extensible format", withFormat ([] (WavFormat& f) { f.formatTag = 0xFFFE; f.fmtChunkBytes = 40; }) },
        { "three channels", withFormat ([] (WavFormat& f) { f.channels = 3; }) },
        { "no channels", withFormat ([] (WavFormat& f) { f.channels = 0; f.blockAlign = 2; }) },
        { "12 bits", withFormat ([] (WavFormat& f) { f.bitsPerSample = 12; f.blockAlign = 2; }) },
        { "no bits", withFormat ([] (WavFormat& f) { f.bitsPerSample = 0; f.blockAlign = 2; }) },
        { "64 bits", withFormat ([] (WavFormat& f) { f.bitsPerSample = 64; }) },
        { "block align 0", withFormat ([] (WavFormat& f) { f.blockAlign = 0; }) },
        { "block align smaller than a frame", withFormat ([] (WavFormat& f) { f.channels = 2; f.blockAlign = 2; }) },
        { "sample rate 0", withFormat ([] (WavFormat& f) { f.sampleRate = 0; }) },
        { "fmt chunk of 14 bytes", withFormat ([] (WavFormat& f) { f.fmtChunkBytes = 14; }) },
        { "data before fmt", WavWriter().data (mono16, values).format (mono16).bytes() },
        { "no fmt", WavWriter().data (mono16, values).bytes() },
        { "no data", WavWriter().format (mono16).sampler (60, {}).bytes() },
        { "empty data", WavWriter().format (mono16).chunk ("data", {}).bytes() },
        { "data shorter than one frame", WavWriter().format (mono16).chunk ("data", { 1 }).bytes() },
        { "RIFF size too small for any chunk", WavWriter().format (mono16).data (mono16, values).riffSize (4).bytes() },
        { "negative chunk size", plainWith ([] (WavWriter& w) { w.chunkDeclaringSize ("LIST", -8, {}); }) },
        { "cue count larger than its chunk",
          plainWith ([] (WavWriter& w) { w.chunk ("cue ", { 3, 0, 0, 0, 1, 2, 3, 4 }); }) },
        { "negative cue count", plainWith ([] (WavWriter& w) { w.chunk ("cue ", { 0xff, 0xff, 0xff, 0xff }); }) },
        { "cue chunk without its count", plainWith ([] (WavWriter& w) { w.chunk ("cue ", { 0, 0 }); }) },
        { "smpl loop count larger than its chunk", plainWith ([] (WavWriter& w)
          {
              WavWriter sampler;
              sampler.sampler (60, { { 1, 2 } });
              auto body = sampler.bytes();
              // 20 bytes are the 12-byte RIFF header with its WAVE tag plus the 8-byte chunk
              // header.
              body.erase (body.begin(), body.begin() + 20); // keep the chunk body only
              // The loop count is a little-endian number at offset 28 of the body. The body has 36
              // bytes of header and 24 for one loop, 60 in all, where two loops would need 84.
              body[28] = 2;                                   // two loops, room for one
              w.chunk ("smpl", body);
          }) },
        { "smpl loop count in the millions", plainWith ([] (WavWriter& w)
          {
              std::vector<std::uint8_t> body (36 + 24, 0);
              // 0x40, 0x42, 0x0f make 0x0f4240 = 1000000 loops, or 24000000 bytes, with 24 bytes
              // there. The count has to be compared with the chunk size before anything is
              // allocated or read for it.
              body[28] = 0x40;
              body[29] = 0x42;
              body[30] = 0x0f; // 1000000 loops
              w.chunk ("smpl", body);
          }) },
        { "negative smpl loop count", plainWith ([] (WavWriter& w)
          {
              std::vector<std::uint8_t> body (36, 0);
              // The top byte of the count, so it reads as 0x80000000, which is negative as a
              // signed 32-bit number.
              body[31] = 0x80;
              w.chunk ("smpl", body);
          }) },
        { "smpl chunk shorter than its header", plainWith ([] (WavWriter& w) { w.chunk ("smpl", std::vector<std::uint8_t> (30, 0)); }) },
    };

    // Compared as a difference from this starting value, so the test does not depend on what else
    // is open.
    const int openBefore = MWaveFile::openFileCount();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MWaveFile source;
        EXPECT_FALSE (source.open (writeBytes ("refused.wav", row.bytes), nullptr, 0));
        EXPECT_FALSE (source.isOpen());
        // Checked while source still exists, so open itself has to close the handle when it
        // refuses a file; the destructor would come too late.
        EXPECT_EQ (MWaveFile::openFileCount(), openBefore);

        // A refused source must deliver 0 frames. 16 floats would hold 4 frames of up to 4
        // channels, more than the rows with wrong channel counts could ask for.
        std::vector<float> out (16);
        EXPECT_EQ (source.readFloat (out.data(), 4), 0);
    }

    MWaveFile missing;
    EXPECT_FALSE (missing.open (folder.file ("no such file.wav"), nullptr, 0));
    // A failed open must not leave behind anything that a later reopen could succeed with.
    EXPECT_FALSE (missing.reopen());
    EXPECT_EQ (MWaveFile::openFileCount(), openBefore);
}

//==============================================================================
TEST_F (SampleSourceTest, DamagedButPlayableFilesDeliverWhatIsThere)
{
    WavFormat stereo16;
    stereo16.channels = 2;
    const auto values = storedValues (16, 2 * 1000, 11);
    const auto bytes = WavWriter::encodeSamples (values, 16);
    // 600 stereo frames of 16 bits at 4 bytes each, 2400 of the 4000 bytes; the rest is used only
    // by the last row.
    const std::vector<std::uint8_t> first600 (bytes.begin(), bytes.begin() + 600 * 4);

    struct Row
    {
        const char* name;
        WavWriter writer;
        std::int64_t expectedFrames;
    };

    // The number of frames must follow from the bytes really there: 4000 or 0x7fffffff declared
    // with 2400 present both give 600. In the last row the RIFF size is 4 for the WAVE tag, 24 for
    // fmt, 8 + 4000 for data and 6 left over, too few for an 8-byte chunk header.
    const Row rows[] = {
        { "data chunk cut off by the end of the file",
          WavWriter().format (stereo16).chunkDeclaringSize ("data", 1000 * 4, first600), 600 },
        { "data chunk declaring 2 GiB",
          WavWriter().format (stereo16).chunkDeclaringSize ("data", 0x7fffffff, first600), 600 },
        { "RIFF size past the end of the file",
          WavWriter().format (stereo16).chunk ("data", first600).riffSize (0xffffffffu), 600 },
        { "huge chunk after the data",
          WavWriter().format (stereo16).chunk ("data", first600).chunkDeclaringSize ("LIST", 0x7ffffff0, { 1, 2, 3 }), 600 },
        { "huge smpl chunk after the data",
          WavWriter().format (stereo16).chunk ("data", first600).chunkDeclaringSize ("smpl", 0x7ffffff0, { 1, 2, 3 }), 600 },
        { "a second data chunk is ignored",
          WavWriter().format (stereo16).chunk ("data", first600).chunk ("data", { 1, 2, 3, 4 }), 600 },
        { "trailing bytes shorter than a chunk header",
          WavWriter().format (stereo16).chunk ("data", bytes).chunkDeclaringSize ("ab", 0, {}).riffSize (4 + 24 + 8 + 4000 + 6),
          1000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        MWaveFile source;
        ASSERT_TRUE (source.open (write ("damaged.wav", row.writer), nullptr, 0));
        EXPECT_EQ (source.lengthFrames(), row.expectedFrames);

        // Asks for 1048576 frames at once, far beyond the 600 or 1000 available, so the read has
        // to be limited by the length and not by the request.
        const auto shorts = readAll<std::int16_t> (source, 1 << 20);

        // Runs over the values read, which are a prefix of the 2000 stored, so index i is valid in
        // both vectors.
        for (size_t i = 0; i < shorts.size(); ++i)
            ASSERT_EQ (shorts[i], values[i]) << "value " << i;
    }
}

// If the pad byte were not skipped, the search for the next chunk would start one byte early, and
// the unity note and loop written after the samples would be lost.
TEST_F (SampleSourceTest, OddSizedChunksAreFollowedByTheirPadByte)
{
    // An 8-bit mono "data" chunk of 5 bytes, then the sampler chunk after its pad byte.
    WavFormat mono8;
    mono8.bitsPerSample = 8;
    const std::vector<std::int32_t> values { 0, 64, 128, 192, 255 };

    MWaveFile source;
    ASSERT_TRUE (source.open (write ("odd.wav", WavWriter().format (mono8).data (mono8, values).sampler (72, { { 1, 3 } })),
                              nullptr, 0));
    // The pad byte belongs to the file, not to the samples: the length stays 5, not 6.
    EXPECT_EQ (source.lengthFrames(), 5);
    EXPECT_EQ (source.unityNote(), 72);
    EXPECT_EQ (source.loopStartFrame(), 1);
    EXPECT_EQ (source.loopEndFrame(), 3);

    std::int16_t shorts[6] = {};
    // Room and request are for 6 frames, so a pad byte taken for a sample would show as a count of
    // 6.
    EXPECT_EQ (source.read16 (shorts, 6), 5);
    EXPECT_EQ (shorts[0], -32768);
    EXPECT_EQ (shorts[2], 0);
    // The stored 255 becomes (255 - 128) * 256 = 32512.
    EXPECT_EQ (shorts[4], 127 * 256);
}

//==============================================================================
TEST_F (SampleSourceTest, OpenFileCountFollowsOpenCloseReopenAndDestruction)
{
    const std::string path = folder.file ("count.wav");
    ASSERT_TRUE (WavWriter::writeFile (path, std::vector<float> (64, 0.25f), 1, 44100));
    const int before = MWaveFile::openFileCount();

    {
        MWaveFile first, second;
        ASSERT_TRUE (first.open (path, nullptr, 0));
        ASSERT_TRUE (second.open (path, nullptr, 0));
        EXPECT_EQ (MWaveFile::openFileCount(), before + 2);

        ASSERT_TRUE (first.open (path, nullptr, 0)); // opening again replaces the handle
        EXPECT_EQ (MWaveFile::openFileCount(), before + 2);

        // The second close finds nothing open and must not lower the count again, or it would fall
        // below the number of handles really open.
        first.close();
        first.close();
        EXPECT_EQ (MWaveFile::openFileCount(), before + 1);
        EXPECT_FALSE (first.isOpen());

        // The path given to open is kept through close, which lets reopen work without arguments.
        // A second reopen must end with one handle, not two.
        ASSERT_TRUE (first.reopen());
        ASSERT_TRUE (first.reopen());
        EXPECT_EQ (MWaveFile::openFileCount(), before + 2);
        EXPECT_EQ (first.path(), path);
        EXPECT_EQ (first.fileName(), "count.wav");
    }

    // Both sources have left their block, so their destructors must have closed what was still
    // open.
    EXPECT_EQ (MWaveFile::openFileCount(), before);
}

TEST_F (SampleSourceTest, AReopenedSourceReadsFromTheStartOfItsDataWithItsFormatIntact)
{
    const std::string path = folder.file ("reopen.wav");
    // 96 values are 48 stereo frames. Neighbours differ by 1 / 128, about 0.0078, far more than
    // the tolerance of 0.000001 below, so starting even one sample off is noticed.
    std::vector<float> ramp (96);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 128.0f;
    ASSERT_TRUE (WavWriter::writeFile (path, ramp, 2, 22050, 24));

    MWaveFile source;
    ASSERT_TRUE (source.open (path, nullptr, 0));
    source.close();
    ASSERT_TRUE (source.reopen());

    EXPECT_EQ (source.sampleRate(), 22050);
    EXPECT_EQ (source.channelCount(), 2);
    std::vector<float> frames (96);
    ASSERT_EQ (source.readFloat (frames.data(), 48), 48);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_NEAR (frames[i], ramp[i], 1.0e-6f) << i;
}

TEST_F (SampleSourceTest, ReadersOnDifferentThreadsDoNotShareAConversionBuffer)
{
    // Two 24-bit stereo files, larger than one conversion chunk, read again and again at once.
    WavFormat format;
    format.channels = 2;
    format.bitsPerSample = 24;
    // 60000 frames of 6 bytes are 360000 bytes, more than one conversion chunk of 264600, so each
    // read converts in at least two steps.
    constexpr std::int64_t numFrames = 60000;
    // The seeds differ, so after the 12 fixed values the two files hold different samples. Data
    // converted for one reader and seen by the other would therefore count as wrong.
    const std::vector<std::int32_t> valuesA = storedValues (24, 2 * numFrames, 1);
    const std::vector<std::int32_t> valuesB = storedValues (24, 2 * numFrames, 2);
    const std::string pathA = write ("a.wav", WavWriter().format (format).data (format, valuesA));
    const std::string pathB = write ("b.wav", WavWriter().format (format).data (format, valuesB));

    // Both threads add to this one counter, so it has to be atomic; the test looks at it only
    // after both have been joined.
    std::atomic<int> wrongReads { 0 };

    // Runs on each thread with its own source and output vector. Failures are counted, not
    // asserted, and a pass adds at most one for wrong values because the comparison stops at the
    // first.
    auto reader = [&] (const std::string& path, const std::vector<std::int32_t>& values)
    {
        MWaveFile source;

        if (! source.open (path, nullptr, 0))
        {
            ++wrongReads;
            return;
        }

        std::vector<float> floats ((size_t) (2 * numFrames));

        for (int pass = 0; pass < 20; ++pass)
        {
            source.seek (0);

            if (source.readFloat (floats.data(), numFrames) != numFrames)
                ++wrongReads;

            for (size_t i = 0; i < floats.size(); ++i)
            {
                if (floats[i] != expectedFloat (values[i], 24))
                {
                    ++wrongReads;
                    break;
                }
            }
        }
    };

    // The lambdas refer to reader, the paths and the values by reference, so both threads must be
    // joined before those locals go out of scope.
    platform::Thread first, second;
    ASSERT_TRUE (first.start ([&] { reader (pathA, valuesA); }));
    ASSERT_TRUE (second.start ([&] { reader (pathB, valuesB); }));
    first.join();
    second.join();

    EXPECT_EQ (wrongReads.load(), 0);
}

//==============================================================================
TEST_F (SampleSourceTest, HostileFilesAreRefusedOrReadSafely)
{
    WavFormat stereo24;
    stereo24.channels = 2;
    stereo24.bitsPerSample = 24;
    // The chunks before the samples are small, so the first 121 bytes cover the RIFF header, LIST,
    // fmt and smpl chunks and reach into the size field of data. The cue chunk comes after the
    // samples.
    const auto valid = WavWriter()
                           .chunk ("LIST", { 'x' })
                           .format (stereo24)
                           .sampler (60, { { 10, 100 } })
                           .data (stereo24, storedValues (24, 2 * 300, 5))
                           .cue (1)
                           .bytes();

    std::mt19937 random (20240607);
    const int openBefore = MWaveFile::openFileCount();
    int opened = 0;

    for (int round = 0; round < 600; ++round)
    {
        std::vector<std::uint8_t> bytes;

        // Out of 600 rounds, 200 are noise, which tries the walk over chunks, and 400 are small
        // changes to a good file, which get further into the parsing.
        if (round % 3 == 0)
        {
            // Noise behind a correct RIFF header.
            bytes = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
            const auto size = std::uniform_int_distribution<int> (0, 3000) (random);

            for (int i = 0; i < size; ++i)
                bytes.push_back ((std::uint8_t) random());

            // The RIFF size is random too, so it may be smaller or far larger than the file.
            for (int i = 0; i < 4; ++i)
                bytes[4 + (size_t) i] = (std::uint8_t) random();
        }
        else
        {
            // A valid file with some bytes changed, and sometimes cut short.
            bytes = valid;
            const auto changes = std::uniform_int_distribution<int> (1, 8) (random);

            for (int i = 0; i < changes; ++i)
            {
                // Even rounds hit only offsets 0 to 120, where the chunk headers and their fields
                // are; odd rounds may hit any byte, mostly samples.
                const auto at = std::uniform_int_distribution<size_t> (0, round % 2 == 0 ? 120 : bytes.size() - 1) (random);
                bytes[at] = (std::uint8_t) random();
            }

            // Cut only after the changes, because the cut may leave 0 bytes and size() - 1 would
            // then wrap around to a huge index.
            if (round % 5 == 0)
                bytes.resize (std::uniform_int_distribution<size_t> (0, bytes.size()) (random));
        }

        SCOPED_TRACE (::testing::Message() << "round " << round);
        MWaveFile source;

        // Refusal is a valid outcome here; the checks below are for what open accepts.
        if (! source.open (writeBytes ("hostile.wav", bytes), nullptr, 0))
            continue;

        ++opened;
        ASSERT_GE (source.channelCount(), 1);
        ASSERT_LE (source.channelCount(), 2);
        ASSERT_GT (source.lengthFrames(), 0);
        // The announced size must come from the bytes in the file and never from a damaged size
        // field alone.
        ASSERT_LE (source.storedSize(), (std::int64_t) bytes.size());

        if (source.hasLoop())
        {
            // Together these give 0 <= start <= end < length, so a player can use both loop ends
            // as frame indexes without checking them again.
            ASSERT_GE (source.loopStartFrame(), 0);
            ASSERT_LE (source.loopStartFrame(), source.loopEndFrame());
            ASSERT_LT (source.loopEndFrame(), source.lengthFrames());
        }

        for (const float value : readAll<float> (source, 1000))
            ASSERT_TRUE (value >= -1.0f && value < 1.0f);

        // The values are not looked at; the call matters for the 16-bit path and for readAll's own
        // check that every announced frame arrives.
        readAll<std::int16_t> (source, 1000);
    }

    // Without this the test would also pass if open refused everything.
    EXPECT_GT (opened, 0) << "some changed files must still be playable";
    EXPECT_EQ (MWaveFile::openFileCount(), openBefore);
}

//==============================================================================
class EmbeddedSampleTest : public SampleSourceTest
{
protected:
    // An instrument-like file: some bytes of other content, then the embedded sample.
    std::FILE* embed (MSoundFile& source, int bytesPerSample, std::int64_t& position)
    {
        // The counter gives each call a new file name. "w+b" allows writing and then reading
        // through the same FILE, which the caller receives and has to close.
        std::FILE* file = platform::openFile (folder.file ("embedded-" + std::to_string (++files) + ".kwt"), "w+b");
        EXPECT_NE (file, nullptr);

        if (file == nullptr)
            return nullptr;

        std::fputs ("KWT other content", file);
        // 17 bytes are written before this, so the sample does not start at 0 and a source that
        // ignored its position would read the wrong bytes.
        position = platform::tellFile (file);
        EXPECT_TRUE (source.writeEmbedded (file, bytesPerSample));
        // Bytes right behind the sample, so reading past its end would bring in foreign data
        // instead of hitting the end of the file.
        std::fputs ("next zone", file);
        // C requires a flush or a seek between writing to an update stream and reading from it.
        std::fflush (file);
        return file;
    }

    int files = 0;
};

TEST_F (EmbeddedSampleTest, WrittenSamplesReadBackThroughTheEmbeddedSource)
{
    struct Row
    {
        int channels, bits, bytesPerSample;
    };

    const Row rows[] = { { 2, 16, 2 }, { 2, 16, 4 }, { 1, 24, 2 }, { 1, 24, 4 }, { 2, 8, 4 }, { 2, 32, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.channels << " channels, " << row.bits << " bits, stored as "
                                           << row.bytesPerSample << " bytes");
        WavFormat format;
        format.channels = row.channels;
        format.bitsPerSample = row.bits;
        format.sampleRate = 96000;
        const std::int64_t numFrames = 50000;
        const auto values = storedValues (row.bits, numFrames * row.channels, 9);

        MWaveFile wave;
        ASSERT_TRUE (wave.open (write ("source.wav", WavWriter().format (format).data (format, values)), nullptr, 0));
        // Opening and closing first leaves wave with its path but no handle, so the export has to
        // open it by itself.
        wave.close(); // writeEmbedded opens it for itself and closes it again
        const int openBefore = MWaveFile::openFileCount();

        std::int64_t position = 0;
        std::FILE* file = embed (wave, row.bytesPerSample, position);
        ASSERT_NE (file, nullptr);
        // The export must leave the source as it found it, closed, and the count must be back to
        // its earlier value.
        EXPECT_FALSE (wave.isOpen());
        EXPECT_EQ (MWaveFile::openFileCount(), openBefore);

        MEmbeddedSoundFile embedded;
        ASSERT_TRUE (embedded.open ("ignored", file, position));
        EXPECT_EQ (embedded.bytesPerSample(), row.bytesPerSample);
        EXPECT_EQ (embedded.sampleRate(), 96000);
        EXPECT_EQ (embedded.channelCount(), row.channels);
        EXPECT_EQ (embedded.lengthFrames(), numFrames);
        // The sample bytes only, without the header: 50000 stereo frames at 2 bytes a sample are
        // 200000.
        EXPECT_EQ (embedded.storedSize(), numFrames * row.channels * row.bytesPerSample);
        EXPECT_FALSE (embedded.hasLoop());
        EXPECT_FALSE (embedded.hasUnityNote());
        EXPECT_EQ (embedded.path(), "");

        // 16-bit data keeps the 16-bit values exactly; float data keeps the floats exactly.
        const auto shorts = readAll<std::int16_t> (embedded, 30001);
        const auto floats = readAll<float> (embedded, 30001);
        // Needed because the export left the wave closed. Its own output is the reference here,
        // since its conversions are checked in the tests above.
        ASSERT_TRUE (wave.reopen());
        const auto waveShorts = readAll<std::int16_t> (wave, numFrames);
        const auto waveFloats = readAll<float> (wave, numFrames);

        for (size_t i = 0; i < values.size(); ++i)
        {
            // Storing 2 bytes reduces the sample to 16 bits for good, so floats come back as
            // multiples of 1 / 32768: a 24-bit 255 becomes 0. Storing 4 bytes keeps the wave's
            // float as it is.
            const float expected = row.bytesPerSample == 4 ? waveFloats[i] : (float) waveShorts[i] / 32768.0f;
            ASSERT_EQ (floats[i], expected) << "value " << i;

            // With float storage the 16-bit value is made on reading and may differ from the
            // scaled float by the rounding, hence the tolerance of one step.
            if (row.bytesPerSample == 2)
                ASSERT_EQ (shorts[i], waveShorts[i]) << "value " << i;
            else
                ASSERT_NEAR (shorts[i], waveFloats[i] * 32768.0f, 1.0) << "value " << i;
        }

        std::fclose (file);
    }
}

// Both sources use one FILE and so one file position. Each has to remember its own frame and seek
// there, or the second read of a pair would go on where the first one stopped.
TEST_F (EmbeddedSampleTest, SourcesSharingOneFileSeekBeforeEveryRead)
{
    std::FILE* file = platform::openFile (folder.file ("shared.kwt"), "w+b");
    ASSERT_NE (file, nullptr);

    // Two samples, one after the other, each written from its own wave file.
    std::int64_t positions[2] = {};
    const float levels[2] = { 0.25f, -0.5f };

    for (int i = 0; i < 2; ++i)
    {
        const std::string path = folder.file ("level" + std::to_string (i) + ".wav");
        ASSERT_TRUE (WavWriter::writeFile (path, std::vector<float> (2000, levels[i]), 2, 44100));
        MWaveFile wave;
        ASSERT_TRUE (wave.open (path, nullptr, 0));
        // Taken before writing, so it points at the header that writeEmbedded puts in front of the
        // samples; the second sample begins where the first ends.
        positions[i] = platform::tellFile (file);
        ASSERT_TRUE (wave.writeEmbedded (file, 4));
    }

    MEmbeddedSoundFile first, second;
    ASSERT_TRUE (first.open ({}, file, positions[0]));
    ASSERT_TRUE (second.open ({}, file, positions[1]));

    float a[20] = {}, b[20] = {};

    for (int round = 0; round < 5; ++round)
    {
        ASSERT_EQ (first.readFloat (a, 10), 10);
        ASSERT_EQ (second.readFloat (b, 10), 10);
        // Index 19 is the last value of 10 stereo frames. The two levels differ, so a read from
        // the wrong place shows there.
        EXPECT_EQ (a[19], levels[0]);
        EXPECT_EQ (b[19], levels[1]);
    }

    // Each sample has 2000 / 2 = 1000 frames, so 5 remain from frame 995. Reading on would run
    // into the header of the second sample.
    ASSERT_TRUE (first.seek (995));
    EXPECT_EQ (first.readFloat (a, 10), 5) << "1000 frames in all";
    EXPECT_EQ (a[9], levels[0]);
    std::fclose (file);
}

TEST_F (EmbeddedSampleTest, HeadersThatCannotBePlayedAreRefused)
{
    struct Row
    {
        const char* name;
        EmbeddedSampleHeader header;
        std::int64_t expectedFrames; // 0: refused
    };

    // 1000 data bytes follow each header, enough for 100 frames of 4 bytes. A length of 2^40
    // frames is not refused but cut to what the file holds, 1000 / 4 = 250; zero and negative
    // lengths are refused.
    const Row rows[] = {
        { "16-bit stereo", { 2, 44100, 2, {}, 100 }, 100 },
        { "float mono", { 4, 44100, 1, {}, 100 }, 100 },
        { "3 bytes per sample", { 3, 44100, 2, {}, 100 }, 0 },
        { "1 byte per sample", { 1, 44100, 2, {}, 100 }, 0 },
        { "no channels", { 2, 44100, 0, {}, 100 }, 0 },
        { "three channels", { 2, 44100, 3, {}, 100 }, 0 },
        { "sample rate 0", { 2, 0, 2, {}, 100 }, 0 },
        { "no frames", { 2, 44100, 2, {}, 0 }, 0 },
        { "negative length", { 2, 44100, 2, {}, -100 }, 0 },
        { "length past the end of the file", { 2, 44100, 2, {}, std::int64_t (1) << 40 }, 250 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::FILE* file = platform::openFile (folder.file ("header.kwt"), "w+b");
        ASSERT_NE (file, nullptr);
        std::fputs ("prefix", file);
        ASSERT_TRUE (MEmbeddedSoundFile::writeHeader (file, row.header));
        const std::vector<std::uint8_t> data (1000, 0);
        std::fwrite (data.data(), 1, data.size(), file);

        MEmbeddedSoundFile source;
        // "prefix" is 6 bytes long, so the header starts at offset 6.
        EXPECT_EQ (source.open ({}, file, 6), row.expectedFrames > 0);

        if (row.expectedFrames > 0)
        {
            EXPECT_EQ (source.lengthFrames(), row.expectedFrames);
            // Room for one frame more than expected, at two channels, because the read below asks
            // for one too many and must still return only the frames there are.
            std::vector<float> out ((size_t) (row.expectedFrames * 2 + 2));
            EXPECT_EQ (source.readFloat (out.data(), row.expectedFrames + 1), row.expectedFrames);
        }

        std::fclose (file);
    }

    MEmbeddedSoundFile withoutFile;
    EXPECT_FALSE (withoutFile.open ({}, nullptr, 0));
}

// Converting NaN or infinity to a 16-bit integer is undefined in C++, so these values have to be
// replaced before the conversion; the float path must give 0 for them as well.
TEST_F (EmbeddedSampleTest, StoredFloatsThatAreNotFiniteReadAsSilence)
{
    std::FILE* file = platform::openFile (folder.file ("nan.kwt"), "w+b");
    ASSERT_NE (file, nullptr);
    ASSERT_TRUE (MEmbeddedSoundFile::writeHeader (file, { 4, 44100, 1, {}, 4 }));
    const float stored[4] = { 0.5f, std::nanf (""), INFINITY, -INFINITY };
    std::fwrite (stored, sizeof (float), 4, file);

    MEmbeddedSoundFile source;
    ASSERT_TRUE (source.open ({}, file, 0));

    float floats[4] = {};
    std::int16_t shorts[4] = {};
    EXPECT_EQ (source.readFloat (floats, 4), 4);
    ASSERT_TRUE (source.seek (0));
    EXPECT_EQ (source.read16 (shorts, 4), 4);

    EXPECT_EQ (floats[0], 0.5f);
    // 0.5 * 32768 = 16384, which shows that an ordinary value next to the bad ones comes through
    // unchanged.
    EXPECT_EQ (shorts[0], 16384);

    for (int i = 1; i < 4; ++i)
    {
        EXPECT_EQ (floats[i], 0.0f);
        EXPECT_EQ (shorts[i], 0);
    }

    std::fclose (file);
}

TEST_F (EmbeddedSampleTest, WriteEmbeddedRefusesOtherSampleSizesAndUnreadableSources)
{
    const std::string path = folder.file ("plain.wav");
    ASSERT_TRUE (WavWriter::writeFile (path, std::vector<float> (100, 0.1f), 1, 44100));
    MWaveFile wave;
    ASSERT_TRUE (wave.open (path, nullptr, 0));

    std::FILE* file = platform::openFile (folder.file ("out.kwt"), "w+b");
    ASSERT_NE (file, nullptr);

    // Only 2 (16-bit) and 4 (float) are sample sizes the embedded form knows, as the header test
    // also shows.
    for (const int bytesPerSample : { 0, 1, 3, 8 })
        EXPECT_FALSE (wave.writeEmbedded (file, bytesPerSample)) << bytesPerSample;

    // The size has to be checked before the header is written, or a refused call would leave a
    // stray header in the file.
    EXPECT_EQ (platform::tellFile (file), 0) << "nothing written";

    MWaveFile gone;
    ASSERT_TRUE (gone.open (path, nullptr, 0));
    // Closed but still knowing its path, so writeEmbedded will try to open the file again, and by
    // then it has been deleted.
    gone.close();
    wave.close(); // Windows deletes no file that is open
    ASSERT_EQ (std::remove (path.c_str()), 0);
    EXPECT_FALSE (gone.writeEmbedded (file, 2));
    // The source has to be opened before anything is written, so that a failure leaves the target
    // file untouched.
    EXPECT_EQ (platform::tellFile (file), 0) << "nothing written";

    std::fclose (file);
}
