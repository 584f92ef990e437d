#include "engine/MDSVoice.h"
#include "engine/StreamingWorker.h"
#include "instrument/Enumerations.h"
#include "instrument/InstrumentReader.h"
#include "instrument/MInstrument.h"
#include "authoring/InstrumentWriter.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int sampleRate = 44100;
constexpr int blockSize = 64;

/** A mono sine of the given frequency, with its last frames silent (so that every way of reading
    past the end agrees). */
std::vector<float> sine (int numFrames, double frequencyHz, float amplitude = 0.8f)
{
    std::vector<float> frames ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
        frames[(size_t) i] = i < numFrames - 4 ? amplitude * (float) std::sin (twoPi * frequencyHz * i / sampleRate) : 0.0f;
    return frames;
}

/** Stereo noise from a fixed seed, silent at the end. */
std::vector<float> stereoNoise (int numFrames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.7f, 0.7f);
    std::vector<float> frames ((size_t) numFrames * 2, 0.0f);
    for (size_t i = 0; i + 8 < frames.size(); ++i)
        frames[i] = value (random);
    return frames;
}

/** Waits until the worker has served every refill that the instrument's voices asked for. */
bool refillsServed (const MInstrument& instrument)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    for (;;)
    {
        bool pending = false;
        for (int i = 0; i < instrument.voiceCount(); ++i)
            if (const auto* voice = dynamic_cast<const MDSVoice*> (instrument.voiceAt (i)))
                pending = pending || voice->hasPendingRefill();

        if (! pending)
            return true;

        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::yield();
    }
}

/** An instrument loaded from a file and rendered offline, block after block as fast as it goes,
    the way a host bounces a project. */
struct Player
{
    explicit Player (const std::string& path, int rateHz = sampleRate)
    {
        instrument.setSampleRate ((float) rateHz);
        instrument.setRenderingOffline (true);
        loaded = instrument.load (path);
    }

    /** Renders numSamples samples of the main bus, left and right interleaved; with
        refillsBetweenBlocks, every refill asked for in a block is served before the next one. */
    std::vector<float> render (int numSamples, int noteOn = -1, int noteOffAt = -1, bool refillsBetweenBlocks = false)
    {
        std::vector<float> out;
        std::vector<float> left (blockSize), right (blockSize);
        float* channels[] = { left.data(), right.data() };

        if (noteOn >= 0)
            instrument.enqueueEvent (0x90, 0, noteOn, 127, 0);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            if (noteOffAt >= 0 && done <= noteOffAt && noteOffAt < done + blockSize)
                instrument.enqueueEvent (0x80, 0, noteOn, 0, noteOffAt - done);

            instrument.renderBlock (channels, 2, blockSize);

            if (refillsBetweenBlocks)
            {
                EXPECT_TRUE (refillsServed (instrument));
            }

            for (int i = 0; i < blockSize; ++i)
            {
                out.push_back (left[(size_t) i]);
                out.push_back (right[(size_t) i]);
            }
        }

        return out;
    }

    MInstrument instrument;
    bool loaded = false;
};

/** Keeps every core busy, at normal priority, until it is destroyed. */
class CpuLoad
{
public:
    CpuLoad()
    {
        const unsigned count = std::max (2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back ([this] {
                volatile double sink = 1.0;
                while (! stop.load (std::memory_order_relaxed))
                    sink = sink * 1.0000001 + 1.0e-9;
            });
    }

    ~CpuLoad()
    {
        stop.store (true);
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

/** The first interleaved value at which two renders differ in any bit; -1 when they are the same
    bits throughout. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;

    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;

    return -1;
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = a.size() == b.size() ? 0.0f : 1.0e9f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

float peak (const std::vector<float>& samples)
{
    float worst = 0.0f;
    for (float s : samples)
        worst = std::max (worst, std::abs (s));
    return worst;
}

/** The largest change from one left sample to the next. */
float largestStep (const std::vector<float>& interleaved, size_t fromFrame)
{
    float worst = 0.0f;
    for (size_t i = fromFrame + 1; i < interleaved.size() / 2; ++i)
        worst = std::max (worst, std::abs (interleaved[2 * i] - interleaved[2 * (i - 1)]));
    return worst;
}
} // namespace

class DiskStreamingTest : public ::testing::Test
{
protected:
    /** Writes an instrument with one zone over the whole keyboard playing the given sample file. */
    std::string writeInstrument (const std::string& name, const std::string& sampleName, const ZoneSettings& zone,
                                 bool streaming, int halfFrames, bool sixteenBit = true)
    {
        InstrumentWriter writer;
        writer.settings.storedDiskStreaming = streaming ? 1 : 0;
        writer.settings.storedStreamBufferFrames = halfFrames;
        writer.settings.storedSampleStorage16 = sixteenBit ? 1 : 0;
        writer.settings.storedPolyphony = 4;
        writer.addZone (writer.addGroup ("G"), sampleName, zone);
        const std::string path = folder.file (name);
        EXPECT_TRUE (writer.writeTo (path));
        return path;
    }

    TemporaryFolder folder;
};

//==================================================================================================
TEST_F (DiskStreamingTest, OfflineStreamedRendersAreBitIdenticalToTheSameZoneInMemory)
{
    // Rendered while every core is busy: offline, a voice that reaches a half the worker has not
    // refilled yet waits for it, so scheduling changes nothing in the output.
    const CpuLoad load;
    const auto underrunsBefore = MDSVoice::underrunCount();
    const int smallest = InstrumentReader::minStreamBufferFrames;
    const int length = 5 * smallest + 777;
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Mono.wav"), stereoNoise (length, 4), 1, sampleRate, 16));
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Stereo.wav"), stereoNoise (length, 9), 2, sampleRate, 24));

    struct Row
    {
        const char* name;
        const char* sample;
        int note;           // 60 plays at the sample's own pitch, 84 two octaves up
        float fineTuneCents;
        int halfFrames;
        int sampleStart;
        int loopStart, loopEnd; // a loop when loopEnd > 0
        bool sixteenBit;
        int interpolation;
        int engineRateHz;
    };

    const Row rows[] = {
        { "mono one-shot at pitch", "Mono.wav", 60, 0.0f, smallest, 0, 0, 0, true, 2, sampleRate },
        { "mono one-shot two octaves up, float", "Mono.wav", 84, 0.0f, smallest, 0, 0, 0, false, 2, sampleRate },
        // Sixteen samples at a time read 64 frames: near the end of the preload and of each half
        // the loops must load no frame past the memory that holds them.
        { "mono one-shot a sixth up, float", "Mono.wav", 69, 0.0f, smallest, 0, 0, 0, false, 2, sampleRate },
        { "mono one-shot a sixth up", "Mono.wav", 69, 0.0f, smallest, 0, 0, 0, true, 1, sampleRate },
        { "stereo one-shot two octaves up from a later start", "Stereo.wav", 84, 0.0f, smallest, 3333, 0, 0, true, 1, sampleRate },
        { "stereo loop longer than a half, two octaves up, float", "Stereo.wav", 84, 0.0f, smallest, 0, 20000,
          20000 + smallest + 1234, false, 2, sampleRate },
        { "stereo loop inside the preload, a fifth up at another rate", "Stereo.wav", 67, 0.0f, smallest, 100, 150, 4000,
          true, 0, 48000 },
        { "mono loop shorter than a half beyond the preload, detuned, default halves", "Mono.wav", 61, 13.0f, 44100, 0,
          50000, 50300, false, 2, 48000 },
        { "stereo one-shot detuned down through larger halves", "Stereo.wav", 55, -7.0f, 30000, 10, 0, 0, true, 2, 48000 },
        // At one frame per sample every loop end falls on the last sample of a block, so the next
        // block starts right after the jump back, and some loop starts lie just past a boundary
        // between two halves; two halves do not hold a whole number of loops.
        { "mono loop whose every end falls on the last sample of a block", "Mono.wav", 60, 0.0f, smallest, 1024, 10240,
          12352, true, 2, sampleRate },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto zone = InstrumentWriter::zoneSettings (length);
        zone.sampleStart = (std::uint64_t) row.sampleStart;
        zone.fineTune = row.fineTuneCents;
        zone.release = 5.0f;

        if (row.loopEnd > 0)
        {
            zone.playMode = PlayMode::loop;
            zone.loopStart = (std::uint64_t) row.loopStart;
            zone.loopEnd = (std::uint64_t) row.loopEnd;
        }

        const auto write = [&] (const char* name, bool streaming) {
            InstrumentWriter writer;
            writer.settings.storedDiskStreaming = streaming ? 1 : 0;
            writer.settings.storedStreamBufferFrames = row.halfFrames;
            writer.settings.storedSampleStorage16 = row.sixteenBit ? 1 : 0;
            writer.settings.storedPolyphony = 4;
            writer.settings.interpolation = row.interpolation;
            writer.addZone (writer.addGroup ("G"), row.sample, zone);
            const std::string path = folder.file (name);
            EXPECT_TRUE (writer.writeTo (path));
            return path;
        };

        const std::string streamedPath = write ("S.kwt", true);
        const std::string inMemoryPath = write ("M.kwt", false);

        // Through the sample or many times round its loop, then released.
        const int numSamples = 100000;
        const int noteOffAt = 90000;
        const auto render = [&] (const std::string& path, bool streamed, bool refillsBetweenBlocks) {
            Player player (path, row.engineRateHz);
            EXPECT_TRUE (player.loaded);
            EXPECT_EQ (dynamic_cast<MDSVoice*> (player.instrument.voiceAt (0)) != nullptr, streamed);
            return player.render (numSamples, row.note, noteOffAt, refillsBetweenBlocks);
        };

        // The second streamed render lets the worker finish every refill between two blocks: a
        // voice that read a half after asking for its next generation there would read that.
        const auto inMemory = render (inMemoryPath, false, false);
        const auto first = render (streamedPath, true, false);
        const auto second = render (streamedPath, true, true);

        EXPECT_GT (peak (inMemory), 0.1f);
        EXPECT_EQ (firstDifference (first, inMemory), -1);
        EXPECT_EQ (firstDifference (second, first), -1);
    }

    EXPECT_EQ (MDSVoice::underrunCount(), underrunsBefore);
}

TEST_F (DiskStreamingTest, ShortLoopsRepeatInsideOneHalfAndCrossfadeSeamlessly)
{
    // A sine whose loop is not a whole number of periods: joined plainly, the loop jumps at every
    // loop end; crossfaded into the material before the loop start, it runs on smoothly.
    // 3000 frames hold 30.5 periods, and the loop starts away from a zero crossing.
    const double frequencyHz = 448.35;
    const float amplitude = 0.8f;
    const int loopStart = 60011;
    const auto samples = sine (100000, frequencyHz, amplitude);
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Sine.wav"), samples, 1, sampleRate, 16));
    const float sineStep = amplitude * (float) (twoPi * frequencyHz / sampleRate);
    ASSERT_GT (std::abs (samples[loopStart] - samples[loopStart + 3000 - 1]), 10.0f * sineStep);

    struct Row { int loopCrossfade; int loopLength; bool smooth; };
    const Row rows[] = {
        { LoopCrossfade::none, 3000, false },
        { LoopCrossfade::frames4800, 3000, true },
        { LoopCrossfade::frames9600, 3000, true },
        { LoopCrossfade::frames48000, 3000, true },
        { LoopCrossfade::frames4800, 7777, true },
        { LoopCrossfade::frames48000, 450, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("crossfade " + std::to_string (row.loopCrossfade) + ", loop " + std::to_string (row.loopLength));
        auto zone = InstrumentWriter::zoneSettings (100000);
        zone.playMode = PlayMode::loop;
        zone.sampleStart = loopStart - 1000;
        zone.loopStart = loopStart;
        zone.loopEnd = (std::uint64_t) (loopStart + row.loopLength);
        zone.loopCrossfade = row.loopCrossfade;

        Player player (writeInstrument ("L.kwt", "Sine.wav", zone, true, 8192));
        ASSERT_TRUE (player.loaded);

        const Zone& loaded = *player.instrument.groupAt (0)->zoneAt (0);
        EXPECT_EQ (loaded.crossfadeSource != nullptr, row.loopCrossfade != 0);

        // Many loop repetitions, several of them inside each half of the ring.
        const auto out = player.render (60000, 60);
        const float step = largestStep (out, 100);
        EXPECT_GT (peak (out), 0.5f);

        if (row.smooth)
        {
            EXPECT_LT (step, sineStep * 1.2f + 0.002f);
        }
        else
        {
            EXPECT_GT (step, sineStep * 3.0f);
        }
    }
}

TEST_F (DiskStreamingTest, ALoopNearTheStartFadesOverTheFramesBeforeItInsteadOfIntoSilence)
{
    // Less material before the loop start than the crossfade length: the fade is shortened to
    // what there is, so every loop end still runs on into the loop start at full level. A loop
    // at frame 0 has nothing before it and is joined without a fade.
    const double frequencyHz = 441.7;
    const float amplitude = 0.8f;
    const float sineStep = amplitude * (float) (twoPi * frequencyHz / sampleRate);
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("Sine.wav"), sine (20000, frequencyHz, amplitude), 1, sampleRate, 16));

    // A fade over 1000 frames is as smooth as the sine itself; one over 37 frames is not, but
    // still keeps the level.
    struct Row { int loopStart; bool smooth; };
    const Row rows[] = { { 1000, true }, { 37, false }, { 0, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("loop start " + std::to_string (row.loopStart));
        auto zone = InstrumentWriter::zoneSettings (20000);
        zone.playMode = PlayMode::loop;
        zone.loopStart = (std::uint64_t) row.loopStart;
        zone.loopEnd = (std::uint64_t) row.loopStart + 3000;
        zone.loopCrossfade = LoopCrossfade::frames4800;

        Player player (writeInstrument ("L.kwt", "Sine.wav", zone, true, 0));
        ASSERT_TRUE (player.loaded);
        const Zone& loaded = *player.instrument.groupAt (0)->zoneAt (0);
        EXPECT_EQ (loaded.crossfadeMaterialFrames, row.loopStart);

        const auto out = player.render (20000, 60);

        // Around every loop end the sine keeps most of its level.
        for (int end = row.loopStart + 2999; end + 200 < 20000; end += 3000)
        {
            float level = 0.0f;
            for (int i = end - 200; i < end + 200; ++i)
                level = std::max (level, std::abs (out[(size_t) (2 * i)]));
            EXPECT_GT (level, 0.5f * amplitude) << "at " << end;
        }

        if (row.smooth)
        {
            EXPECT_LT (largestStep (out, 100), sineStep * 1.2f + 0.002f);
        }
    }
}

//==================================================================================================
TEST_F (DiskStreamingTest, TwoInstrumentsShareTheWorkerWhichStopsWithTheLast)
{
    ASSERT_EQ (StreamingWorker::clientCount(), 0) << "another instrument is alive in this process";
    EXPECT_FALSE (StreamingWorker::isRunning());

    ASSERT_TRUE (WavWriter::writeFile (folder.file ("A.wav"), sine (30000, 300.0), 1, sampleRate, 16));
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("B.wav"), stereoNoise (30000, 3), 2, sampleRate, 16));
    const auto zone = InstrumentWriter::zoneSettings (30000);

    {
        auto first = std::make_unique<Player> (writeInstrument ("A.kwt", "A.wav", zone, true, 1024));
        EXPECT_TRUE (StreamingWorker::isRunning());
        auto second = std::make_unique<Player> (writeInstrument ("B.kwt", "B.wav", zone, true, 700));
        EXPECT_EQ (StreamingWorker::clientCount(), 2);

        Player firstReference (writeInstrument ("AM.kwt", "A.wav", zone, false, 1024));
        Player secondReference (writeInstrument ("BM.kwt", "B.wav", zone, false, 700));

        // Both stream at the same time through the one worker.
        first->instrument.enqueueEvent (0x90, 0, 60, 127, 0);
        second->instrument.enqueueEvent (0x90, 0, 60, 127, 0);
        std::vector<float> a, b;
        for (int block = 0; block < 400; ++block)
        {
            const auto nextA = first->render (blockSize);
            const auto nextB = second->render (blockSize);
            a.insert (a.end(), nextA.begin(), nextA.end());
            b.insert (b.end(), nextB.begin(), nextB.end());
        }

        EXPECT_LT (maxDifference (a, firstReference.render (400 * blockSize, 60)), 1.0e-5f);
        EXPECT_LT (maxDifference (b, secondReference.render (400 * blockSize, 60)), 1.0e-5f);

        first.reset();
        EXPECT_TRUE (StreamingWorker::isRunning());
        EXPECT_EQ (StreamingWorker::clientCount(), 3);
        second.reset();
        EXPECT_TRUE (StreamingWorker::isRunning());
    }

    // The references were the last instruments: the worker has been stopped and joined.
    EXPECT_EQ (StreamingWorker::clientCount(), 0);
    EXPECT_FALSE (StreamingWorker::isRunning());

    // A new first instrument starts it again.
    {
        MInstrument again;
        EXPECT_TRUE (StreamingWorker::isRunning());
    }
    EXPECT_FALSE (StreamingWorker::isRunning());
}

TEST_F (DiskStreamingTest, ReplacingTheInstrumentWhileTheWorkerRefillsIsSafe)
{
    ASSERT_TRUE (WavWriter::writeFile (folder.file ("A.wav"), stereoNoise (40000, 5), 2, sampleRate, 16));
    auto zone = InstrumentWriter::zoneSettings (40000);
    zone.playMode = PlayMode::loop;
    zone.loopStart = 100;
    zone.loopEnd = 300;
    const std::string path = writeInstrument ("A.kwt", "A.wav", zone, true, 256);

    MInstrument instrument;
    instrument.setSampleRate ((float) sampleRate);
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };

    // Every round starts notes (each asks the worker for both halves) and replaces the zones and
    // voices at once, while the worker is likely still reading for them.
    for (int round = 0; round < 100; ++round)
    {
        ASSERT_TRUE (instrument.load (path));
        for (int note = 40; note < 44; ++note)
            instrument.enqueueEvent (0x90, 0, note, 100, 0);

        for (int block = 0; block < 5; ++block)
            instrument.renderBlock (channels, 2, blockSize);
    }

    EXPECT_TRUE (refillsServed (instrument));
}
