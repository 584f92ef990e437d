/*
 * Builds instrument files with InstrumentWriter in a temporary folder, loads them through
 * MInstrument and compares the resulting groups, zones and sample memory with what was written.
 * The fixture ties together the writer, the instrument and a delegate that records progress
 * reports and questions about missing samples. Tests usually describe content in the writer, call
 * writeAndLoad and then inspect the instrument. Damaged files are made by patching or cutting the
 * writer's bytes before loading. Because writer and delegate keep their state between loads,
 * table-driven tests reset what they reuse.
 */
#include "instrument/InstrumentReader.h"
#include "instrument/MInstrument.h"
#include "instrument/MSoundFile.h"
#include "platform/FileIO.h"
#include "authoring/InstrumentWriter.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WavWriter.h"

#if defined(_WIN32)
 #include <io.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** Records what the reader tells its delegate, answers sample questions with `reply` and cancels
    at the progress report numbered cancelAt (counted from 1). */
struct RecordingDelegate : KWTDelegate
{
    std::vector<float> fractions;
    // Sample paths as the file stores them, whereas questions receives paths already resolved
    // against the instrument's folder.
    std::vector<std::string> progressPaths;
    std::vector<std::string> questions;
    std::string reply;
    int cancelAt = 0;
    int activeChanges = 0;

    bool loadProgress (float fraction, const std::string&, const std::string& samplePath) override
    {
        fractions.push_back (fraction);
        progressPaths.push_back (samplePath);
        // The report is stored before the test, so the size is this report's number. With cancelAt
        // 3 the answers are true, true, false; with 0 the load is never cancelled.
        return cancelAt == 0 || (int) fractions.size() < cancelAt;
    }

    void activeGroupsChanged() override { ++activeChanges; }

    void locateSample (const std::string& path, char* out) override
    {
        questions.push_back (path);
        // strncpy fills the remainder with zeros, so the default empty reply arrives as an empty
        // string, which the reader takes as no replacement.
        std::strncpy (out, reply.c_str(), KWTDelegate::replySize - 1);
    }

    void propertiesChanged() override {}
};

// Interleaved random values that repeat for the same seed. Different seeds give different data, so
// a zone that received another sample's frames fails the comparison. Staying within 0.9 keeps the
// values clear of 16-bit clipping.
InstrumentWriter::Sample noise (std::int64_t numFrames, int channels, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.9f, 0.9f);
    InstrumentWriter::Sample sample;
    sample.channels = channels;
    sample.frames.resize ((size_t) (numFrames * channels));

    for (auto& v : sample.frames)
        v = value (random);

    return sample;
}

/** The value the zone's memory holds for frame i, channel c, as a float. */
float memoryValue (const Zone& zone, std::int64_t i, int c)
{
    // Frames are interleaved: frame 1000, channel 0 of a stereo zone is value 2000.
    const auto index = (size_t) (i * zone.memoryChannels + c);
    return zone.int16Data != nullptr ? (float) zone.int16Data[index] / 32768.0f : zone.floatData[index];
}

/** Whether the zone's memory starts with the first numFrames frames of the sample. */
::testing::AssertionResult memoryHolds (const Zone& zone, const InstrumentWriter::Sample& sample, std::int64_t numFrames)
{
    // More frames than asked for are fine, since a zone may hold its whole sample; fewer frames or
    // another channel count would make the indexing below meaningless.
    if (zone.memoryChannels != sample.channels || zone.memoryFrames < numFrames)
        return ::testing::AssertionFailure() << "memory holds " << zone.memoryFrames << " frames of " << zone.memoryChannels
                                             << " channels";

    // The tolerance of 1/16384 is two 16-bit steps, enough for the rounding of 16-bit storage, so
    // one check serves both storage formats.
    for (std::int64_t i = 0; i < numFrames; ++i)
        for (int c = 0; c < sample.channels; ++c)
            if (std::abs (memoryValue (zone, i, c) - sample.frames[(size_t) (i * sample.channels + c)]) > 1.0f / 16384.0f)
                return ::testing::AssertionFailure() << "frame " << i << " channel " << c << " differs";

    return ::testing::AssertionSuccess();
}

// Meaningful just as a difference between two calls. Listing /proc/self/fd opens a descriptor of
// its own, which is counted in both calls and cancels out.
int openDescriptorCount()
{
    int count = 0;
#if defined(_WIN32)
    // The C runtime's descriptors: the instrument's streams are opened through it.
    for (int descriptor = 0; descriptor < 2048; ++descriptor)
        if (_get_osfhandle (descriptor) != -1)
            ++count;
#else
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++count;
#endif
    return count;
}
} // namespace

class InstrumentReaderTest : public ::testing::Test
{
protected:
    // The small stream buffer keeps the loaded part of a streamed zone short. Tests with streaming
    // on compare the first 512 frames to match it.
    InstrumentReaderTest()
    {
        instrument.setDelegate (&delegate);
        writer.settings.storedStreamBufferFrames = 512;
    }

    // Runs before the members are destroyed, so tearing down the instrument cannot call back into
    // the delegate.
    ~InstrumentReaderTest() override { instrument.setDelegate (nullptr); }

    std::string instrumentPath() const { return folder.file ("Test.kwt"); }

    // Overwrites the same path each time and returns the result of the load. A failed write is
    // reported with EXPECT, because ASSERT needs a function that returns void.
    bool writeAndLoad()
    {
        EXPECT_TRUE (writer.writeTo (instrumentPath()));
        return instrument.load (instrumentPath());
    }

    /** An embedded instrument with two groups: "Low" with zones A and B (B twice), "High" with A. */
    void describeEmbeddedInstrument()
    {
        // B is shared by two zones of one group and A by zones of two groups, so sharing is
        // exercised both within a group and across groups. One sample is mono and the other
        // stereo, with different lengths, so a mix-up is noticed.
        writer.embedded = true;
        writer.samples["A.wav"] = noise (2000, 1, 1);
        writer.samples["B.wav"] = noise (1500, 2, 2);
        auto& low = writer.addGroup ("Low");
        writer.addZone (low, "A.wav", InstrumentWriter::zoneSettings (2000, 0, 59));
        writer.addZone (low, "B.wav", InstrumentWriter::zoneSettings (1500, 60, 80));
        writer.addZone (low, "B.wav", InstrumentWriter::zoneSettings (1500, 81, 127));
        auto& high = writer.addGroup ("High");
        writer.addZone (high, "A.wav", InstrumentWriter::zoneSettings (2000, 0, 127));
    }

    // Members are destroyed in reverse order, so the instrument releases the file it may still
    // hold open before the folder goes away.
    TemporaryFolder folder;
    RecordingDelegate delegate;
    MInstrument instrument;
    InstrumentWriter writer;
};

//==================================================================================================
TEST_F (InstrumentReaderTest, TheMagicMustMatchInEveryByteAndTheVersionMustBeAtLeast200)
{
    struct Row { const char* magic; std::int32_t version; bool accepted; };
    const Row rows[] = {
        { "KWT ", 200, true },   { "KWT ", 201, true },  { "KWT ", 100000, true },
        { "KWT ", 199, false },  { "KWT ", -5, false },  { "XWT ", 200, false },
        { "KXT ", 200, false },  { "KWX ", 200, false }, { "KWTX", 200, false },
        { "kwt ", 200, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.magic) + " " + std::to_string (row.version));
        // Four bytes are copied without the terminator; the version follows them directly in the
        // file.
        std::memcpy (writer.magic, row.magic, 4);
        writer.version = row.version;
        // The writer lives through all rows, so without this the group count would grow with each
        // one.
        writer.groups.clear();
        writer.addGroup ("Only");

        EXPECT_EQ (writeAndLoad(), row.accepted);
        // A refused file leaves no group, not even the default one: the old content is already
        // gone when the header is judged.
        EXPECT_EQ (instrument.groupCount(), row.accepted ? 1 : 0);

        std::string text = "unchanged";
        const std::uint32_t colour = MInstrument::readHeader (instrumentPath(), false, text);
        // readHeader checks the magic but not the version. A file with version 199 still yields
        // its name although load refuses it, while a wrong magic returns 0 and leaves the text
        // alone.
        const bool magicMatches = std::memcmp (row.magic, "KWT ", 4) == 0;
        EXPECT_EQ (text, magicMatches ? writer.name : "unchanged");
        EXPECT_EQ (colour, magicMatches ? writer.settings.themeColour : 0u);
    }
}

TEST_F (InstrumentReaderTest, AFileThatCannotBeOpenedChangesNothing)
{
    instrument.name = "Before";
    // Opening comes before clearing. A missing file therefore keeps the name and the default
    // group, unlike a file that opens but is invalid.
    EXPECT_FALSE (instrument.load (folder.file ("missing.kwt")));
    EXPECT_EQ (instrument.name, "Before");
    EXPECT_EQ (instrument.groupCount(), 1);

    std::string text = "unchanged";
    EXPECT_EQ (MInstrument::readHeader (folder.file ("missing.kwt"), true, text), 0u);
    EXPECT_EQ (text, "unchanged");
}

TEST_F (InstrumentReaderTest, EveryFieldOfTheHeaderAndTheRecordsIsRead)
{
    writer.name = "Grand Piano";
    writer.vendor = "Studio Nine";
    writer.extraText = "notes";
    writer.image = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
    writer.layoutXml = "<Player/>";
    // Reserved strings have no counterpart to compare, but they must be stepped over, the empty
    // one included. Losing count here would make the group count start at the wrong byte and fail
    // the group checks.
    writer.reservedStrings = { "one", "", "three" };
    writer.settings.themeColour = 0xFF123456u;
    writer.settings.masterVolume = -6.5f;
    writer.settings.reverbMix = 0.25f;
    writer.settings.reserved2[17] = 0xAB;
    // The stored value and the active value differ on purpose: the load must replace 99 with the
    // stored 7, which the voice count below confirms.
    writer.settings.storedPolyphony = 7;
    writer.settings.polyphony = 99;
    writer.settings.storedDiskStreaming = 0;
    writer.settings.storedSampleStorage16 = 0;
    writer.settings.storedStreamBufferFrames = 20000;

    auto& group = writer.addGroup ("Group One");
    group.settings.transpose = 3.0f;
    group.settings.outputBus = 4;
    group.settings.reserved[100] = 0x5A;
    writer.addGroup ("Group Two").settings.gain = -12.0f;

    ASSERT_TRUE (writeAndLoad());

    EXPECT_EQ (instrument.name, "Grand Piano");
    EXPECT_EQ (instrument.vendor, "Studio Nine");
    EXPECT_EQ (instrument.extraText, "notes");
    EXPECT_EQ (instrument.backgroundImage, writer.image);
    EXPECT_EQ (instrument.backgroundImageSize, writer.image.size());
    EXPECT_EQ (instrument.layoutXml, "<Player/>");
    EXPECT_EQ (instrument.settings.themeColour, 0xFF123456u);
    EXPECT_EQ (instrument.settings.masterVolume, -6.5f);
    EXPECT_EQ (instrument.settings.reverbMix, 0.25f);
    EXPECT_EQ (instrument.settings.reserved2[17], 0xAB);

    // The stored storage choices become the active ones, and the voice pool follows.
    EXPECT_EQ (instrument.settings.polyphony, 7);
    EXPECT_EQ (instrument.voiceCount(), 7);
    EXPECT_EQ (instrument.settings.diskStreaming, 0);
    EXPECT_EQ (instrument.settings.sampleStorage16, 0);
    EXPECT_EQ (instrument.settings.streamBufferFrames, 20000);

    ASSERT_EQ (instrument.groupCount(), 2);
    EXPECT_EQ (instrument.groupAt (0)->name, "Group One");
    EXPECT_EQ (instrument.groupAt (0)->settings.transpose, 3.0f);
    EXPECT_EQ (instrument.groupAt (0)->settings.outputBus, 4);
    EXPECT_EQ (instrument.groupAt (0)->settings.reserved[100], 0x5A);
    EXPECT_EQ (instrument.groupAt (1)->name, "Group Two");
    EXPECT_EQ (instrument.groupAt (1)->settings.gain, -12.0f);

    std::string text;
    // The flag chooses the text: true gives the vendor, false the name. The colour is returned
    // either way.
    EXPECT_EQ (MInstrument::readHeader (instrumentPath(), true, text), 0xFF123456u);
    EXPECT_EQ (text, "Studio Nine");
    EXPECT_EQ (MInstrument::readHeader (instrumentPath(), false, text), 0xFF123456u);
    EXPECT_EQ (text, "Grand Piano");
}

TEST_F (InstrumentReaderTest, ActiveGroupsComeFromTheFileOrTheFirstGroupIsActivated)
{
    struct Row { std::vector<int> activeFlags; std::vector<int> expectedActive; };
    // A flag counts as active just when it is exactly 1. In the last row 7 does not count, which
    // leaves no active group, so the first one is activated.
    const Row rows[] = {
        { { 0, 0, 0 }, { 0 } },
        { { 0, 1, 0 }, { 1 } },
        { { 1, 0, 1 }, { 0, 2 } },
        { { 0, 7, 0 }, { 0 } },
    };

    for (const auto& row : rows)
    {
        writer.groups.clear();
        for (int flag : row.activeFlags)
            writer.addGroup ("G").settings.active = flag;

        ASSERT_TRUE (writeAndLoad());
        ASSERT_EQ (instrument.activeGroupCount(), (int) row.expectedActive.size());

        for (size_t i = 0; i < row.expectedActive.size(); ++i)
            EXPECT_EQ (instrument.activeGroupAt ((int) i), instrument.groupAt (row.expectedActive[i]));

        // The load also brings the flags in line with the active list: the stored 7 becomes 0 and
        // the fallback group's 0 becomes 1.
        for (int g = 0; g < instrument.groupCount(); ++g)
            EXPECT_EQ (instrument.groupAt (g)->settings.active, instrument.isGroupActive (instrument.groupAt (g)) ? 1 : 0);

        // The first group is current after a load, even when a different group is the active one.
        EXPECT_EQ (instrument.currentGroupIndex(), 0);
    }
}

//==================================================================================================
TEST_F (InstrumentReaderTest, EmbeddedSamplesAreStoredOnceAndSharedInBothStorageFormats)
{
    for (const int storage16 : { 1, 0 })
    {
        for (const int streaming : { 1, 0 })
        {
            SCOPED_TRACE ("storage16 " + std::to_string (storage16) + ", streaming " + std::to_string (streaming));
            // Starts from an empty writer so nothing carries over between combinations. This also
            // drops the fixture's buffer size, which is why it is set again.
            writer = {};
            writer.settings.storedStreamBufferFrames = 512;
            writer.settings.storedSampleStorage16 = storage16;
            writer.settings.storedDiskStreaming = streaming;
            describeEmbeddedInstrument();

            // Each distinct sample is stored once, at the width the storage choice gives.
            const size_t bytesPerValue = storage16 != 0 ? 2 : 4;
            // Measuring the same instrument without embedding isolates the bytes that embedding
            // adds.
            writer.embedded = false;
            const size_t withoutData = writer.bytes().size();
            writer.embedded = true;
            // Two distinct samples add two 24-byte headers and 2000 + 3000 = 5000 values: 10048
            // bytes at 16 bits, 20048 as floats. The repeated uses of A and B must add nothing.
            EXPECT_EQ (writer.bytes().size(), withoutData + 2 * 24 + (2000 * 1 + 1500 * 2) * bytesPerValue);

            ASSERT_TRUE (writeAndLoad());
            ASSERT_EQ (instrument.groupCount(), 2);
            ASSERT_EQ (instrument.groupAt (0)->zoneCount(), 3);
            ASSERT_EQ (instrument.groupAt (1)->zoneCount(), 1);

            // Without streaming 1500 frames are compared, the full length of B, the shorter
            // sample.
            const std::int64_t checked = streaming != 0 ? 512 : 1500;
            const Zone& a = *instrument.groupAt (0)->zoneAt (0);
            const Zone& b1 = *instrument.groupAt (0)->zoneAt (1);
            const Zone& b2 = *instrument.groupAt (0)->zoneAt (2);
            const Zone& a2 = *instrument.groupAt (1)->zoneAt (0);
            EXPECT_TRUE (memoryHolds (a, writer.samples["A.wav"], checked));
            EXPECT_TRUE (memoryHolds (b1, writer.samples["B.wav"], checked));
            EXPECT_TRUE (memoryHolds (b2, writer.samples["B.wav"], checked));
            EXPECT_TRUE (memoryHolds (a2, writer.samples["A.wav"], checked));
            EXPECT_TRUE (a.mono);
            EXPECT_FALSE (b1.mono);
            EXPECT_EQ (b2.settings.lowKey, 81);
            EXPECT_EQ (a2.settings.highKey, 127);
            // Embedded samples have no files on disk here, so a question would mean the reader had
            // gone looking for one.
            EXPECT_EQ ((int) delegate.questions.size(), 0);
        }
    }
}

TEST_F (InstrumentReaderTest, TheEmbeddedFileStaysOpenUntilTheInstrumentIsCleared)
{
    const int before = openDescriptorCount();
    describeEmbeddedInstrument();
    ASSERT_TRUE (writeAndLoad());
    // Four zones and two samples share a single handle, so the count rises by one and not by one
    // per sample.
    EXPECT_EQ (openDescriptorCount(), before + 1);

    // The sources still read through the kept handle.
    auto& source = *instrument.groupAt (0)->zoneAt (1)->sampleFile;
    std::vector<std::int16_t> frames (2 * 10);
    // Frame 1000 lies beyond the 512 buffered frames that the settings ask for, and the read goes
    // through the sample source, not the zone's memory.
    ASSERT_TRUE (source.seek (1000));
    EXPECT_EQ (source.read16 (frames.data(), 10), 10);
    // Frame 1000 of a stereo sample starts at value 1000 * 2 = 2000.
    EXPECT_NEAR (frames[0] / 32768.0f, writer.samples["B.wav"].frames[2000], 1.0f / 16384.0f);

    // Going back to a default instrument drops the zones and with them the shared handle.
    instrument.newDefault();
    EXPECT_EQ (openDescriptorCount(), before);
}

TEST_F (InstrumentReaderTest, EmbeddedSamplesBeyondFourGigabytesAreFoundAndRead)
{
    // A first sample of 5 GB (a hole in a sparse file) and a small one stored after it.
    writer.embedded = true;
    writer.samples["Big.wav"] = noise (1, 1, 4);
    writer.samples["Small.wav"] = noise (600, 1, 5);
    auto& group = writer.addGroup ("G");
    writer.addZone (group, "Big.wav", InstrumentWriter::zoneSettings (1, 0, 59));
    writer.addZone (group, "Small.wav", InstrumentWriter::zoneSettings (600, 60, 127));
    const auto bytes = writer.bytes();

    const std::string key = "Big.wav";
    // The terminating zero is part of the search, so the match is a complete stored path. The
    // 24-byte sample header starts right after it.
    const auto found = std::search (bytes.begin(), bytes.end(), key.c_str(), key.c_str() + key.size() + 1);
    ASSERT_NE (found, bytes.end());
    const auto headerAt = (size_t) (found - bytes.begin()) + key.size() + 1;
    // At 2 bytes per frame this is 5,000,000,000 bytes, past the 4,294,967,296 that 32 bits can
    // address. The frame count alone also exceeds a signed 32-bit integer.
    const std::int64_t bigFrames = 2500000000;

    std::FILE* file = platform::openFile (instrumentPath(), "wb");
    ASSERT_NE (file, nullptr);
    // Keeps the first 16 header bytes and replaces the 8-byte length that follows them.
    std::fwrite (bytes.data(), 1, headerAt + 16, file);
    std::fwrite (&bigFrames, 8, 1, file);
    // Seeking past the end and writing there leaves the gap unwritten. The platform function takes
    // a 64-bit offset, which the long of std::fseek cannot hold on Windows.
    ASSERT_TRUE (platform::seekFile (file, (std::int64_t) headerAt + 24 + bigFrames * 2, SEEK_SET));
    // Skips the original header and its single 2-byte frame, so the copy resumes with the bytes
    // that followed the first sample.
    const size_t restAt = headerAt + 24 + 2;
    std::fwrite (bytes.data() + restAt, 1, bytes.size() - restAt, file);
    // Buffered writes may fail as late as the close, so its result is checked before the file is
    // used.
    ASSERT_EQ (std::fclose (file), 0);

    ASSERT_TRUE (instrument.load (instrumentPath()));
    ASSERT_EQ (instrument.groupAt (0)->zoneCount(), 2);
    EXPECT_EQ (instrument.groupAt (0)->zoneAt (0)->sampleFile->lengthFrames(), bigFrames);
    // The second zone's record comes after the 5 GB block, so a correct key here proves that the
    // skip landed on the right byte.
    EXPECT_EQ (instrument.groupAt (0)->zoneAt (1)->settings.lowKey, 60);
    EXPECT_TRUE (memoryHolds (*instrument.groupAt (0)->zoneAt (1), writer.samples["Small.wav"], 512));

    // The big sample reads at its far end too.
    auto& big = *instrument.groupAt (0)->zoneAt (0)->sampleFile;
    // Preset to 99 so that the expected 0 must come from the file, where the gap reads as zeros.
    std::vector<std::int16_t> last (1, 99);
    ASSERT_TRUE (big.seek (bigFrames - 1));
    EXPECT_EQ (big.read16 (last.data(), 1), 1);
    EXPECT_EQ (last[0], 0);
}

//==================================================================================================
TEST_F (InstrumentReaderTest, SamplePathsResolveAgainstTheInstrumentFolder)
{
    // The separator is a parameter, so the rules of both systems can be tested on either one.
    struct Row { const char* sample; const char* instrument; char separator; const char* expected; };
    // Either slash in a stored path becomes the given separator. Each ".." climbs from the
    // instrument's folder and stops at the drive, so four of them next to C:\Lib\X.kwt still give
    // C:\b.wav. Absolute paths pass through unchanged, but what counts as absolute depends on the
    // separator: a leading "/" does so just with '/'.
    const Row rows[] = {
        { "Samples/A.wav", "C:\\Lib\\X.kwt", '\\', "C:\\Lib\\Samples\\A.wav" },
        { "..\\Samples\\A.wav", "C:\\Lib\\.instruments\\X.kwt", '\\', "C:\\Lib\\Samples\\A.wav" },
        { "a\\..\\b.wav", "C:\\Lib\\Sub\\X.kwt", '\\', "C:\\Lib\\b.wav" },
        { "..\\..\\..\\..\\b.wav", "C:\\Lib\\X.kwt", '\\', "C:\\b.wav" },
        { "D:\\A.wav", "C:\\Lib\\X.kwt", '\\', "D:\\A.wav" },
        { "\\Share\\A.wav", "C:\\Lib\\X.kwt", '\\', "\\Share\\A.wav" },
        { "Samples\\A.wav", ".\\X.kwt", '\\', "Samples\\A.wav" },
        { "", "C:\\Lib\\X.kwt", '\\', "" },
        { "A.wav", "X.kwt", '\\', "X.kwt\\A.wav" },
        { "Samples\\A.wav", "/home/me/Lib/X.kwt", '/', "/home/me/Lib/Samples/A.wav" },
        { "..\\Samples\\A.wav", "/home/me/Lib/.instruments/X.kwt", '/', "/home/me/Lib/Samples/A.wav" },
        { "../Samples/A.wav", "/home/me/Lib/X.kwt", '/', "/home/me/Samples/A.wav" },
        { "/data/A.wav", "/home/me/Lib/X.kwt", '/', "/data/A.wav" },
        { "/data/A.wav", "C:\\Lib\\X.kwt", '\\', "C:\\Lib\\\\data\\A.wav" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (InstrumentReader::resolveSamplePath (row.sample, row.instrument, row.separator), row.expected)
            << row.sample << " next to " << row.instrument;
}

TEST_F (InstrumentReaderTest, ExternalSamplesLoadThroughRelativeAndParentPaths)
{
    std::filesystem::create_directories (folder.path() / "Lib" / "Samples");
    std::filesystem::create_directories (folder.path() / "Shared");
    const auto a = noise (3000, 1, 7);
    const auto b = noise (2500, 2, 8);
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Lib/Samples/A.wav"), a.frames, 1, 44100, 16));
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Shared/B.wav"), b.frames, 2, 44100, 16));

    for (const int streaming : { 1, 0 })
    {
        SCOPED_TRACE ("streaming " + std::to_string (streaming));
        // Drops the records of the previous pass, so the paths compared below belong to this load
        // alone.
        delegate = {};
        writer.groups.clear();
        writer.settings.storedDiskStreaming = streaming;
        auto& group = writer.addGroup ("G");
        writer.addZone (group, "Samples/A.wav", InstrumentWriter::zoneSettings (3000, 0, 42));
        writer.addZone (group, "..\\Shared\\B.wav", InstrumentWriter::zoneSettings (2500, 43, 85));
        // An absolute path in the system's own form (a drive letter and backslashes on Windows).
        const std::string absolute = std::filesystem::path (folder.file ("Shared/B.wav")).make_preferred().string();
        writer.addZone (group, absolute, InstrumentWriter::zoneSettings (2500, 86, 127));
        // Saved inside Lib, not at the usual test path, because the relative paths are resolved
        // against the folder of the instrument file.
        ASSERT_TRUE (writer.writeTo (folder.file ("Lib/X.kwt")));

        ASSERT_TRUE (instrument.load (folder.file ("Lib/X.kwt")));
        ASSERT_EQ (instrument.groupAt (0)->zoneCount(), 3);
        // 2500 is the full length of B; A has 3000 frames and is compared over the same stretch.
        const std::int64_t checked = streaming != 0 ? 512 : 2500;
        EXPECT_TRUE (memoryHolds (*instrument.groupAt (0)->zoneAt (0), a, checked));
        EXPECT_TRUE (memoryHolds (*instrument.groupAt (0)->zoneAt (1), b, checked));
        EXPECT_TRUE (memoryHolds (*instrument.groupAt (0)->zoneAt (2), b, checked));
        EXPECT_TRUE (delegate.questions.empty());
        // The delegate sees the paths exactly as stored, before resolving. B is reported twice, so
        // reports follow zones and not distinct files.
        EXPECT_EQ (delegate.progressPaths, (std::vector<std::string> { "Samples/A.wav", "..\\Shared\\B.wav", absolute }));
    }
}

TEST_F (InstrumentReaderTest, MissingSamplesAskAtMostThreeTimesAndTakeReplacements)
{
    const auto replacementSample = noise (1000, 1, 3);
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Found.wav"), replacementSample.frames, 1, 44100, 16));

    auto& group = writer.addGroup ("G");
    // Four missing samples are one more than the limit on failed questions. Their low keys 0, 10,
    // 20 and 30 identify which record ended up in which zone.
    for (int i = 0; i < 4; ++i)
        writer.addZone (group, "Gone" + std::to_string (i) + ".wav", InstrumentWriter::zoneSettings (1000, 10 * i, 10 * i + 9));
    writer.addZone (group, "Found.wav", InstrumentWriter::zoneSettings (1000, 100, 110));

    struct Row { const char* name; bool withDelegate; std::string reply; int questions; int zones; };
    // Failed answers use up the limit, successful ones do not: a reply that opens is asked for all
    // four missing samples and gives 4 + 1 = 5 zones. After three failures the fourth sample is
    // dropped without a question, leaving the zone that was present. The load succeeds in each
    // case.
    const Row rows[] = {
        { "empty replies", true, "", 3, 1 },
        { "a replacement that opens", true, folder.file ("Found.wav"), 4, 5 },
        { "a replacement that does not open", true, folder.file ("Nope.wav"), 3, 1 },
        { "no delegate", false, "", 0, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        delegate = {};
        delegate.reply = row.reply;
        instrument.setDelegate (row.withDelegate ? &delegate : nullptr);

        ASSERT_TRUE (writeAndLoad());
        EXPECT_EQ ((int) delegate.questions.size(), row.questions);
        ASSERT_EQ (instrument.groupAt (0)->zoneCount(), row.zones);

        if (! delegate.questions.empty())
        {
            // The question carries the full resolved path, not the short name stored in the file.
            EXPECT_EQ (delegate.questions[0], InstrumentReader::resolveSamplePath ("Gone0.wav", instrumentPath()));
        }

        // A replacement takes the record of the zone it replaces.
        for (int z = 0; z + 1 < row.zones; ++z)
            EXPECT_EQ (instrument.groupAt (0)->zoneAt (z)->settings.lowKey, 10 * z);

        // The present sample is stored last, so it must be the last zone however many before it
        // were dropped.
        EXPECT_EQ (instrument.groupAt (0)->zoneAt (row.zones - 1)->settings.lowKey, 100);
    }
}

TEST_F (InstrumentReaderTest, TheDelegateIsAskedWhileOtherThreadsCanReplaceZones)
{
    // The delegate may wait for the message thread; that thread must then be free to take the
    // instrument's replacement lock (to destroy zones, rebuild voices) instead of waiting for it.
    struct LockProbingDelegate : RecordingDelegate
    {
        MInstrument* instrument = nullptr;
        int freeWhenAsked = 0;

        void probe()
        {
            // The attempt has to come from another thread, since a lock held by the calling thread
            // says nothing about whether others can take it.
            std::thread other ([this] {
                auto& lock = instrument->replacementLock();
                // Trying instead of waiting turns a held lock into a wrong count; a blocking lock
                // would hang here, because the loading thread is waiting in join.
                if (lock.try_lock())
                {
                    ++freeWhenAsked;
                    lock.unlock();
                }
            });
            // Waiting for the thread also makes its change to the counter visible to the test.
            other.join();
        }

        bool loadProgress (float fraction, const std::string& group, const std::string& path) override
        {
            probe();
            return RecordingDelegate::loadProgress (fraction, group, path);
        }

        void locateSample (const std::string& path, char* out) override
        {
            probe();
            RecordingDelegate::locateSample (path, out);
        }
    };

    LockProbingDelegate probing;
    probing.instrument = &instrument;
    instrument.setDelegate (&probing);

    auto& group = writer.addGroup ("G");
    writer.addZone (group, "Missing.wav", InstrumentWriter::zoneSettings (100));
    ASSERT_TRUE (writeAndLoad());
    EXPECT_EQ (probing.fractions.size(), 1u);
    EXPECT_EQ (probing.questions.size(), 1u);
    // One progress report and one question for the single missing zone make two probes, and both
    // must find the lock free.
    EXPECT_EQ (probing.freeWhenAsked, 2);
}

TEST_F (InstrumentReaderTest, AFailedLoadLeavesNoVoicePlayingNotEvenOneWaitingForAStolenNote)
{
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("A.wav"), noise (44100, 1, 6).frames, 1, 44100, 16));
    // With a single voice the second note has to steal it. Keeping the sample fully in memory
    // leaves streaming out of the test.
    writer.settings.storedPolyphony = 1;
    writer.settings.storedDiskStreaming = 0;
    writer.addZone (writer.addGroup ("G"), "A.wav", InstrumentWriter::zoneSettings (44100));
    ASSERT_TRUE (writeAndLoad());

    // The only voice plays the zone, then is stolen for another note of it and fades out.
    std::vector<float> left (16), right (16);
    float* channels[] = { left.data(), right.data() };
    // 0x90 is a MIDI note-on, here for note 40 at velocity 100. The zone is 44100 frames long, so
    // the note cannot run out during the 16-frame blocks.
    instrument.enqueueEvent (0x90, 0, 40, 100, 0);
    instrument.renderBlock (channels, 2, 16);
    instrument.enqueueEvent (0x90, 0, 80, 100, 0);
    instrument.renderBlock (channels, 2, 16);
    ASSERT_TRUE (instrument.voiceAt (0)->isPlaying());
    // Both states hold at once: the old note is still fading while the new one waits for the same
    // voice.
    ASSERT_TRUE (instrument.voiceAt (0)->isPending());

    // A file that is not an instrument: the zones go, the voices stay.
    ASSERT_TRUE (InstrumentWriter::writeBytes (instrumentPath(), { 'N', 'O', 'P', 'E', 0, 0, 0, 0 }));
    ASSERT_FALSE (instrument.load (instrumentPath()));
    EXPECT_FALSE (instrument.voiceAt (0)->isPlaying());
    // Rendering once more matters because a voice that still referred to the zone, directly or
    // through its waiting note, would now read destroyed data.
    instrument.renderBlock (channels, 2, 16);
}

TEST_F (InstrumentReaderTest, ProgressIsReportedPerZoneAndACancelKeepsWhatWasRead)
{
    describeEmbeddedInstrument();
    ASSERT_TRUE (writeAndLoad());
    // A fraction is (group index + zone index / zones in the group) / groups, reported before the
    // zone is read. Three zones and then one give 0, 1/6, 1/3 and 1/2, so 1 is not reached. The
    // expected values are computed in the same steps because the floats are compared exactly.
    EXPECT_EQ (delegate.fractions, (std::vector<float> { 0.0f / 2, (1.0f / 3) / 2, (2.0f / 3) / 2, 1.0f / 2 }));

    delegate = {};
    // The third report precedes the third zone of the first group, so two zones have been read by
    // then and the second group has not been started.
    delegate.cancelAt = 3;
    // A cancelled load returns false yet keeps its content, unlike a file refused for its header.
    EXPECT_FALSE (writeAndLoad());
    ASSERT_EQ (instrument.groupCount(), 1);
    EXPECT_EQ (instrument.groupAt (0)->zoneCount(), 2);

    // The zones read before the cancel still read their embedded data.
    EXPECT_TRUE (memoryHolds (*instrument.groupAt (0)->zoneAt (1), writer.samples["B.wav"], 512));
    auto& source = *instrument.groupAt (0)->zoneAt (0)->sampleFile;
    std::vector<std::int16_t> frame (1);
    // The last frame of A, well past the 512 buffered frames, must come from the file, so its
    // handle has to outlive the cancel.
    ASSERT_TRUE (source.seek (1999));
    EXPECT_EQ (source.read16 (frame.data(), 1), 1);
}

//==================================================================================================
TEST_F (InstrumentReaderTest, AFileCutAtAnyByteLoadsWhatPrecedesTheCutWithoutQuestions)
{
    // Small samples and a small pool keep the thousands of loads quick.
    writer.settings.storedPolyphony = 2;
    describeEmbeddedInstrument();
    // Replaces just the sample data. The zone records stay as they were made for 2000 and 1500
    // frames, so they describe more than the samples now hold.
    writer.samples["A.wav"] = noise (16, 1, 1);
    writer.samples["B.wav"] = noise (8, 2, 2);
    writer.layoutXml = "<Player/>";
    writer.reservedStrings = { "r" };
    const auto whole = writer.bytes();

    // The same instrument with external samples that are all present.
    InstrumentWriter external = writer;
    // The copy is taken after the changes above, so the two files differ just in where the sample
    // data lives.
    external.embedded = false;
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("A.wav"), writer.samples["A.wav"].frames, 1, 44100, 16));
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("B.wav"), writer.samples["B.wav"].frames, 2, 44100, 16));
    const auto wholeExternal = external.bytes();

    for (const auto* bytes : { &whole, &wholeExternal })
    {
        // Written once, then cut shorter and shorter.
        ASSERT_TRUE (InstrumentWriter::writeBytes (instrumentPath(), *bytes));

        // Visits size - 1 down to 0. Testing before the decrement lets the unsigned counter reach
        // 0 without wrapping inside the body.
        for (size_t cut = bytes->size(); cut-- > 0;)
        {
            std::filesystem::resize_file (folder.path() / "Test.kwt", cut);
            delegate = {};
            delegate.reply = "";

            const bool loaded = instrument.load (instrumentPath());
            // The magic and the version take 4 + 4 = 8 bytes. With 7 the load fails; from 8 on it
            // succeeds with whatever could be read.
            ASSERT_EQ (loaded, cut >= 8) << "cut at " << cut;
            // The external samples exist, so a question could come just from a path shortened by
            // the cut. Such a path must end the reading and not be looked up.
            ASSERT_TRUE (delegate.questions.empty()) << "cut at " << cut;
            ASSERT_LE (instrument.groupCount(), 2);

            if (loaded)
            {
                // A group read before the cut must still leave something playable: if there is a
                // group, at least one is active.
                ASSERT_GE (instrument.activeGroupCount(), instrument.groupCount() > 0 ? 1 : 0);
            }
        }
    }

    // Uncut, everything is there.
    ASSERT_TRUE (InstrumentWriter::writeBytes (instrumentPath(), whole));
    ASSERT_TRUE (instrument.load (instrumentPath()));
    // The loop has cut the file down to nothing, so it was written anew; three zones in the first
    // group and one in the second are expected.
    EXPECT_EQ (instrument.groupAt (0)->zoneCount() + instrument.groupAt (1)->zoneCount(), 4);
}

TEST_F (InstrumentReaderTest, HostileCountsSizesAndStringsNeitherCrashNorAllocateWithoutBound)
{
    // Byte offsets of the fields that follow the strings of a writer with known lengths.
    const auto offsetAfterHeader = [this] {
        // Adds up the fields in file order, ending just past the terminator of extraText. Each of
        // these strings takes its length plus one zero byte.
        return 4 + 4 + 1 + writer.name.size() + 1 + writer.vendor.size() + 1 + sizeof (InstrumentSettings)
               + writer.extraText.size() + 1;
    };

    const auto patch32 = [] (std::vector<std::uint8_t>& bytes, size_t offset, std::int32_t value) {
        // Copied as bytes because the offsets depend on string lengths and need not be aligned for
        // an integer.
        std::memcpy (bytes.data() + offset, &value, 4);
    };

    struct Row
    {
        const char* name;
        std::function<void (std::vector<std::uint8_t>&)> damage;
        bool loads;
        int groups;
    };

    writer.addGroup ("G");
    // These offsets hold just for this writer: no image bytes, an empty layout string that is one
    // zero byte, no reserved strings, and the group name "G" with its terminator as 2 bytes.
    // Changing the content above means changing the sums.
    const size_t imageSizeAt = offsetAfterHeader();
    const size_t reservedCountAt = imageSizeAt + 4 + 1;
    const size_t groupCountAt = reservedCountAt + 4;
    const size_t zoneCountAt = groupCountAt + 4 + 2 + sizeof (GroupSettings);

    // Negative counts refuse the file. Counts that are too large do not: reading goes on until the
    // data ends and keeps what was complete, so a huge group count still gives the one real group.
    // A huge image or reserved count uses up the rest of the file and leaves none.
    const Row rows[] = {
        { "negative image size", [&] (auto& b) { patch32 (b, imageSizeAt, -1); }, false, 0 },
        { "image size past the end", [&] (auto& b) { patch32 (b, imageSizeAt, 0x7FFFFFFF); }, true, 0 },
        { "negative reserved count", [&] (auto& b) { patch32 (b, reservedCountAt, -3); }, false, 0 },
        { "huge reserved count", [&] (auto& b) { patch32 (b, reservedCountAt, 0x7FFFFFFF); }, true, 0 },
        { "negative group count", [&] (auto& b) { patch32 (b, groupCountAt, INT32_MIN); }, false, 0 },
        { "huge group count", [&] (auto& b) { patch32 (b, groupCountAt, 0x7FFFFFFF); }, true, 1 },
        { "negative zone count", [&] (auto& b) { patch32 (b, zoneCountAt, -1); }, false, 0 },
        { "huge zone count", [&] (auto& b) { patch32 (b, zoneCountAt, 0x7FFFFFFF); }, true, 1 },
        { "no terminating zero at all", [&] (auto& b) { b.resize (imageSizeAt - 1); }, true, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Fresh bytes for each row, so that one damage does not add to another.
        auto bytes = writer.bytes();
        row.damage (bytes);
        ASSERT_TRUE (InstrumentWriter::writeBytes (instrumentPath(), bytes));

        EXPECT_EQ (instrument.load (instrumentPath()), row.loads);
        EXPECT_EQ (instrument.groupCount(), row.groups);
        // Holds for the oversized claim too: an image that is not fully present is dropped, not
        // kept in part.
        EXPECT_EQ (instrument.backgroundImageSize, 0u);
    }
}

TEST_F (InstrumentReaderTest, StringsLongerThanTheirLimitMakeTheFileInvalid)
{
    writer.addGroup ("G");

    struct Row { const char* name; std::function<void (InstrumentWriter&)> change; bool loads; bool headerReadable; };
    // The limit is 1023 characters, 1024 with the terminator. The layout is exempt and loads with
    // 100000. An overlong group name spoils the load but not readHeader, which stops before the
    // groups.
    const Row rows[] = {
        { "name at the limit", [] (auto& w) { w.name = std::string (1023, 'n'); }, true, true },
        { "name over the limit", [] (auto& w) { w.name = std::string (1024, 'n'); }, false, false },
        { "vendor over the limit", [] (auto& w) { w.vendor = std::string (5000, 'v'); }, false, false },
        { "group name over the limit", [] (auto& w) { w.groups[0].name = std::string (1024, 'g'); }, false, true },
        { "layout far beyond an ordinary string", [] (auto& w) { w.layoutXml = std::string (100000, 'x'); }, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Works on a copy, so each row changes the same starting point.
        InstrumentWriter changed = writer;
        row.change (changed);
        ASSERT_TRUE (changed.writeTo (instrumentPath()));

        EXPECT_EQ (instrument.load (instrumentPath()), row.loads);
        if (row.loads)
        {
            EXPECT_EQ (instrument.name, changed.name);
        }

        std::string text = "unchanged";
        MInstrument::readHeader (instrumentPath(), false, text);
        // The name is requested, yet an overlong vendor also leaves the text untouched: both
        // strings must be valid before anything is handed back.
        EXPECT_EQ (text, row.headerReadable ? changed.name : "unchanged");
    }
}

TEST_F (InstrumentReaderTest, EmbeddedHeadersThatCannotBeRightAreRefusedOrCut)
{
    describeEmbeddedInstrument();
    const auto whole = writer.bytes();
    const std::string firstPath = "A.wav";

    // The first zone's embedded header follows its path, which follows the zone count.
    size_t headerAt = 0;
    // The bound leaves room for the path and its terminator, so the comparison cannot run past the
    // end of the bytes.
    for (size_t i = 0; i + firstPath.size() < whole.size(); ++i)
        if (std::memcmp (whole.data() + i, firstPath.c_str(), firstPath.size() + 1) == 0)
        {
            headerAt = i + firstPath.size() + 1;
            break;
        }
    ASSERT_GT (headerAt, 0u);

    // Returns a patched copy and leaves the whole file intact for the next row. With a width of 4,
    // the first four bytes of the value are written, which are its low half on a little-endian
    // machine.
    const auto patch = [&] (size_t offset, std::int64_t value, size_t width) {
        auto bytes = whole;
        std::memcpy (bytes.data() + headerAt + offset, &value, width);
        return bytes;
    };

    struct Row { const char* name; std::vector<std::uint8_t> bytes; bool loads; int zonesInFirstGroup; };
    // In the 24-byte header the 4-byte channel count sits at offset 8 and the 8-byte length at
    // offset 16. Negative values refuse the file. With INT64_MAX the length times the bytes per
    // frame no longer fits in 64 bits, so it has to be limited before it is multiplied.
    const Row rows[] = {
        { "negative length", patch (16, -1, 8), false, 0 },
        { "negative channel count", patch (8, -2, 4), false, 0 },
        // The length then covers the rest of the file: the zone plays what is there, nothing follows.
        { "length past the end of the file", patch (16, (std::int64_t) 1 << 40, 8), true, 1 },
        { "length beyond any file", patch (16, INT64_MAX, 8), true, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_TRUE (InstrumentWriter::writeBytes (instrumentPath(), row.bytes));
        EXPECT_EQ (instrument.load (instrumentPath()), row.loads);
        // A refused file may leave no group to ask, so the count is tested before the first group
        // is used.
        EXPECT_EQ (instrument.groupCount() > 0 ? instrument.groupAt (0)->zoneCount() : 0, row.zonesInFirstGroup);
        EXPECT_TRUE (delegate.questions.empty());
    }
}

TEST_F (InstrumentReaderTest, VoicePoolAndStreamBufferSizesStayWithinLimits)
{
    struct Row { std::int32_t polyphony, frames, expectedPolyphony, expectedFrames; };
    // Zero and negative values give the defaults 32 and 44100, while values that are too large are
    // cut to the maximum. In the last row 1 is a valid polyphony, but 3 frames are raised to the
    // minimum.
    const Row rows[] = {
        { 16, 20000, 16, 20000 },
        { 0, 0, 32, 44100 },
        { -5, -100, 32, 44100 },
        { 1000000, 100000000, InstrumentReader::maxPolyphony, InstrumentReader::maxStreamBufferFrames },
        { 1, 3, 1, InstrumentReader::minStreamBufferFrames },
    };

    // Without streaming the pool has no ring buffers, which keeps the largest pool cheap here.
    writer.settings.storedDiskStreaming = 0;
    writer.addGroup ("G");

    for (const auto& row : rows)
    {
        writer.settings.storedPolyphony = row.polyphony;
        writer.settings.storedStreamBufferFrames = row.frames;
        ASSERT_TRUE (writeAndLoad());
        EXPECT_EQ (instrument.settings.polyphony, row.expectedPolyphony);
        EXPECT_EQ (instrument.voiceCount(), row.expectedPolyphony);
        EXPECT_EQ (instrument.settings.streamBufferFrames, row.expectedFrames);
        // Limiting affects the active setting alone; the stored one keeps the file's value, even
        // -5 or 1000000.
        EXPECT_EQ (instrument.settings.storedPolyphony, row.polyphony);
    }
}
