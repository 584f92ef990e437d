// Voice rendering cost: one second at 48 kHz with 32, 128 and 512 voices playing a looped
// in-memory sample, for each interpolation kernel. The material matches the peer benchmark: a
// 1 s mono 16-bit 48 kHz sine (A4, peak 16000) looped from frame 8 to 8 frames before its end,
// unity note 69, and one note per voice on keys 12, 15, 18, ... spread over 15 MIDI channels.
//
// Prints the CPU time per voice-sample (raw, and net of the same render with no voices) and the
// realtime factor (seconds of audio per second of CPU), for each instruction set of the span
// loops that the processor has (the one-frame reads alone, SSE2, AVX2, AVX-512). The streamed row plays
// the same sample from a WAV file through disk streaming (smallest ring halves), and each set
// ends with its cost against the same zone in memory, from runs that take turns. It renders
// offline, so that every half it plays holds its frames: the render waits for the streaming
// worker where it has to, and the figure (the render thread's own CPU time) leaves out the
// worker's reads, which the streaming benchmark measures.
//
// Options, to look at one case (under a profiler, say): --set portable|sse2|avx2|avx512 keeps one
// instruction set, --row TEXT the kernel rows whose name holds TEXT.

#include "engine/MDSVoice.h"
#include "engine/StreamReader.h"
#include "engine/VoiceKernels.h"
#include "instrument/Enumerations.h"
#include "instrument/InstrumentReader.h"
#include "instrument/MInstrument.h"
#include "instrument/Zone.h"
#include "tests/support/WavWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int blockSize = 480;
    constexpr int numBlocks = sampleRate / blockSize;
    constexpr int sampleFrames = 48000;

    /** The rendering thread's time: its CPU time where the system keeps it finely; on Windows,
        whose thread times step by 10 to 16 ms (too coarse for these runs), the high-resolution
        wall clock, of which the least of several runs is kept. */
    double cpuSeconds()
    {
#if defined(_WIN32)
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
#elif defined(CLOCK_THREAD_CPUTIME_ID)
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
#else
        return (double) std::clock() / CLOCKS_PER_SEC;
#endif
    }

    std::int16_t sineValue (int frame)
    {
        return (std::int16_t) std::lround (std::sin (2.0 * std::numbers::pi * 440.0 * frame / sampleRate) * 16000.0);
    }

    /** The sine as a mono 16-bit WAV file, for the streamed row. */
    std::string sineFile()
    {
        std::random_device device;
        const auto path = std::filesystem::temp_directory_path() / ("vantor-voice-bench-" + std::to_string (device()) + ".wav");
        std::vector<float> frames ((size_t) sampleFrames);
        for (int i = 0; i < sampleFrames; ++i)
            frames[(size_t) i] = sineValue (i) / 32768.0f;

        WavWriter::writeFile (path.string(), frames, 1, sampleRate, 16);
        return path.string();
    }

    /** The sine zone: in memory, or streamed from samplePath. */
    void addSineZone (MInstrument& instrument, const std::string& samplePath)
    {
        std::unique_ptr<Zone> zone;

        if (samplePath.empty())
        {
            zone = std::make_unique<Zone> (instrument);
            if (! zone->allocateSampleMemory (sampleFrames, 1))
                return;

            for (int i = 0; i < sampleFrames; ++i)
            {
                if (zone->int16Data != nullptr)
                    zone->int16Data[(size_t) i] = sineValue (i);
                else
                    zone->floatData[(size_t) i] = sineValue (i) / 32768.0f;
            }
        }
        else
        {
            zone = std::make_unique<Zone> (instrument, samplePath, nullptr, 0);
        }

        ZoneSettings& s = zone->settings;
        s.rootKey = 69;
        s.lowKey = 0;
        s.highKey = 127;
        s.lowVelocity = 0;
        s.highVelocity = 127;
        s.playMode = PlayMode::loop;
        s.sampleStart = 0;
        s.sampleEnd = sampleFrames - 1;
        s.loopStart = 8;
        s.loopEnd = sampleFrames - 8;
        s.release = 100.0f;
        zone->loaded = true;
        StreamReader::prepareZone (*zone);
        instrument.groupAt (0)->addZone (std::move (zone));
    }

    /** CPU seconds to render one second with numVoices held notes; with vibrato, the mod wheel
        drives the pitch LFO, so every voice recomputes its pitch every sample. */
    double renderSecond (int kernel, bool storage16, int numVoices, bool vibrato, const std::string& streamedFrom)
    {
        MInstrument instrument;
        instrument.settings.diskStreaming = streamedFrom.empty() ? 0 : 1;
        instrument.settings.streamBufferFrames = InstrumentReader::minStreamBufferFrames;
        instrument.settings.sampleStorage16 = storage16 ? 1 : 0;
        instrument.settings.interpolation = kernel;
        instrument.settings.polyphony = std::max (numVoices, 1);
        instrument.setSampleRate ((float) sampleRate);
        instrument.setRenderingOffline (! streamedFrom.empty());
        instrument.rebuildVoices();
        addSineZone (instrument, streamedFrom);

        static constexpr int channels[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15 };
        if (vibrato)
            instrument.enqueueEvent (0xB0, 0, 1, 64, 0);

        for (int v = 0; v < numVoices; ++v)
            instrument.enqueueEvent (0x90, channels[v % 15], 12 + (v / 15) * 3, 100, 0);

        std::vector<float> left (blockSize), right (blockSize);
        float* outputs[] = { left.data(), right.data() };

        const double began = cpuSeconds();
        for (int block = 0; block < numBlocks; ++block)
            instrument.renderBlock (outputs, 2, blockSize);
        const double elapsed = cpuSeconds() - began;

        int playing = 0;
        for (int i = 0; i < instrument.voiceCount(); ++i)
            playing += instrument.voiceAt (i)->isPlaying() ? 1 : 0;

        if (playing != numVoices)
            std::printf ("  (warning: %d of %d voices still playing)\n", playing, numVoices);

        return elapsed;
    }

    double bestOf (int runs, int kernel, bool storage16, int numVoices, bool vibrato, const std::string& streamedFrom)
    {
        double best = 1.0e9;
        for (int run = 0; run < runs; ++run)
            best = std::min (best, renderSecond (kernel, storage16, numVoices, vibrato, streamedFrom));
        return best;
    }
} // namespace

int main (int argc, char** argv)
{
    // Optional filters, for profiling one case: an instruction set (portable, sse2, avx2, avx512) and a
    // part of a kernel row's name.
    std::string onlySet, onlyRow;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--set")
            onlySet = argv[i + 1];
        else if (option == "--row")
            onlyRow = argv[i + 1];
    }

    const std::string streamedSample = sineFile();
    struct Variant { int kernel; bool storage16; bool vibrato; bool streamed; const char* name; };
    const Variant variants[] = {
        { Interpolation::low, true, false, false, "Low (linear), 16-bit" },
        { Interpolation::mid, true, false, false, "Mid (Hermite), 16-bit" },
        { Interpolation::high, true, false, false, "High (optimal 4-point), 16-bit" },
        { Interpolation::high, false, false, false, "High (optimal 4-point), float" },
        { Interpolation::low, true, true, false, "Low, 16-bit, pitch LFO" },
        { Interpolation::mid, true, true, false, "Mid, 16-bit, pitch LFO" },
        { Interpolation::high, true, true, false, "High, 16-bit, pitch LFO" },
        { Interpolation::high, true, false, true, "High, 16-bit, streamed" },
    };
    const int voiceCounts[] = { 32, 128, 512 };
    constexpr int runs = 5;
    using Set = VoiceKernels::InstructionSet;
    const std::pair<Set, const char*> sets[] = { { Set::portable, "one-frame reads" }, { Set::sse2, "SSE2" }, { Set::avx2, "AVX2" },
                                                 { Set::avx512, "AVX-512 (256-bit)" } };
    const char* const setOptions[] = { "portable", "sse2", "avx2", "avx512" };
    const Set best = VoiceKernels::instructionSet();

    std::printf ("Voice rendering, 1 s at %d Hz in blocks of %d, best of %d runs\n", sampleRate, blockSize, runs);

    for (const auto& [set, setName] : sets)
    {
        if (! VoiceKernels::processorHas (set) || (! onlySet.empty() && onlySet != setOptions[(int) set]))
            continue;

        VoiceKernels::useInstructionSet (set);
        std::printf ("\nSpan loops: %s%s\n", setName, set == best ? " (in use)" : "");
        std::printf ("%-32s %6s %10s %14s %14s %10s\n", "kernel", "voices", "cpu ms", "ns/voice-smp", "net ns/v-smp", "realtime");

        for (const auto& variant : variants)
        {
            if (! onlyRow.empty() && std::string (variant.name).find (onlyRow) == std::string::npos)
                continue;

            const std::string from = variant.streamed ? streamedSample : std::string();
            const double empty = bestOf (runs, variant.kernel, variant.storage16, 0, variant.vibrato, from);

            for (int voices : voiceCounts)
            {
                const double seconds = bestOf (runs, variant.kernel, variant.storage16, voices, variant.vibrato, from);
                const double voiceSamples = (double) voices * sampleRate;
                const double netNs = (seconds - empty) / voiceSamples * 1.0e9;
                std::printf ("%-32s %6d %10.2f %14.2f %14.2f %9.1fx\n", variant.name, voices, seconds * 1.0e3,
                             seconds / voiceSamples * 1.0e9, netNs, 1.0 / seconds);
            }
        }

        // The streamed voice against the same zone in memory ("High", 16-bit), from runs that
        // take turns, so that both meet the same load on a shared machine.
        if (onlyRow.empty() || std::string ("High, 16-bit, streamed").find (onlyRow) != std::string::npos)
            for (int voices : voiceCounts)
            {
                double inMemory = 1.0e9, streamed = 1.0e9, inMemoryEmpty = 1.0e9, streamedEmpty = 1.0e9;
                for (int run = 0; run < runs; ++run)
                {
                    inMemoryEmpty = std::min (inMemoryEmpty, renderSecond (Interpolation::high, true, 0, false, {}));
                    inMemory = std::min (inMemory, renderSecond (Interpolation::high, true, voices, false, {}));
                    streamedEmpty = std::min (streamedEmpty, renderSecond (Interpolation::high, true, 0, false, streamedSample));
                    streamed = std::min (streamed, renderSecond (Interpolation::high, true, voices, false, streamedSample));
                }

                std::printf ("streamed / in memory, %d voices: %.2fx\n", voices,
                             (streamed - streamedEmpty) / (inMemory - inMemoryEmpty));
            }
    }

    VoiceKernels::useInstructionSet (best);
    std::printf ("\nstreamed halves played before the worker filled them: %llu\n", (unsigned long long) MDSVoice::underrunCount());

    std::error_code ignored;
    std::filesystem::remove (streamedSample, ignored);
    return 0;
}
