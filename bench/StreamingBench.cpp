// Disk streaming and instrument loading.
//
// 1. 256 voices streaming WAV files from disk while the audio is rendered at the pace of real
//    time (44.1 kHz, 512-sample blocks, 10 s), with the default 44100-frame and with the
//    smallest ring halves, on an idle machine and with every core kept busy by other processes:
//    underruns (a voice entering a half the worker had not refilled yet), missed block deadlines,
//    and the worker's read throughput (bytes it filled per second of its own busy time).
// 2. A large instrument (100 groups, 10 000 zones of 1-second 16-bit samples, one sample file per
//    ten zones), with its samples in WAV files and embedded: load time against the time to read
//    the same bytes with plain reads, and the memory per zone beyond its preload.
//
// Usage: vantor_stream_bench [seconds]   (default 10 s of streaming per configuration)

#include "ProcMemory.h"
#include "engine/MDSVoice.h"
#include "engine/StreamReader.h"
#include "engine/StreamingWorker.h"
#include "instrument/InstrumentReader.h"
#include "instrument/MInstrument.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "authoring/InstrumentWriter.h"
#include "tests/support/WavWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr int sampleRate = 44100;
    constexpr int blockSize = 512;

    // The phase comes from the frame index, so no error builds up over long files, and the same
    // seed gives the same frames. Sine and noise together stay within 0.55, below full scale for
    // the 16-bit files.
    std::vector<float> tone (int numFrames, double frequencyHz, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        std::vector<float> frames ((size_t) numFrames);
        for (int i = 0; i < numFrames; ++i)
            frames[(size_t) i] = 0.5f * (float) std::sin (6.283185307179586 * frequencyHz * i / sampleRate) + noise (random);
        return frames;
    }

    std::string pathIn (const std::filesystem::path& folder, const std::string& name)
    {
        return (folder / name).string();
    }

    /** Other processes that keep every core busy while it lives. */
    class BusyMachine
    {
    public:
        BusyMachine()
        {
            // hardware_concurrency may return 0 when it cannot tell, so at least one process is
            // started.
            const unsigned cores = std::max (1u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i < cores; ++i)
            {
                // The child stays in its loop until it is killed, so it never returns into the
                // benchmark or runs its destructors. It touches nothing but a local variable, and
                // so cannot wait on a lock another thread held at the fork.
                const pid_t child = fork();
                if (child == 0)
                {
                    // The volatile accesses are side effects, which keeps the compiler from
                    // dropping the endless loop.
                    volatile double sink = 1.0;
                    for (;;)
                        sink = sink * 1.0000001 + 1.0e-9;
                }

                // A failed fork returns -1 and must stay out of the list: kill with -1 would
                // signal every process this user may signal.
                if (child > 0)
                    children.push_back (child);
            }
        }

        ~BusyMachine()
        {
            for (const pid_t child : children)
            {
                // The children do not end by themselves. Waiting after the kill reaps them, so no
                // zombie is left and the cores are free before the next configuration runs.
                kill (child, SIGKILL);
                waitpid (child, nullptr, 0);
            }
        }

        int processCount() const { return (int) children.size(); }

    private:
        std::vector<pid_t> children;
    };

    const char* priorityName (platform::ThreadPriority priority)
    {
        switch (priority)
        {
            case platform::ThreadPriority::realtime:      return "realtime";
            case platform::ThreadPriority::highestNormal: return "highest normal";
            default:                                      return "normal";
        }
    }

    //==============================================================================================
    void streamingRun (const std::filesystem::path& folder, int halfFrames, double seconds, bool busy)
    {
        constexpr int numFiles = 16;
        constexpr int numVoices = 256;
        // The files outlast the run by two seconds: 10 s gives 441000 + 88200 = 529200 frames.
        const int fileFrames = (int) (seconds * sampleRate) + 2 * sampleRate;

        for (int f = 0; f < numFiles; ++f)
        {
            const std::string name = "stream" + std::to_string (f) + ".wav";
            // Later runs in the same folder reuse the files. This relies on main passing the same
            // seconds each time, since an existing file is not checked for its length.
            if (! std::filesystem::exists (folder / name))
                WavWriter::writeFile (pathIn (folder, name), tone (fileFrames, 110.0 + 20.0 * f, (unsigned) f), 1, sampleRate, 16);
        }

        // Two groups with one zone per key: every note starts two voices.
        InstrumentWriter writer;
        // 128 keys in two groups need 256 voices, which is just this polyphony.
        writer.settings.storedPolyphony = numVoices;
        writer.settings.storedStreamBufferFrames = halfFrames;
        for (int g = 0; g < 2; ++g)
        {
            auto& group = writer.addGroup ("Layer " + std::to_string (g));
            for (int key = 0; key < 128; ++key)
            {
                auto zone = InstrumentWriter::zoneSettings (fileFrames, key, key, key);
                zone.release = 50.0f;
                // The modulo spreads the 256 zones over the 16 files, 16 zones to each.
                writer.addZone (group, "stream" + std::to_string ((key + 64 * g) % numFiles) + ".wav", zone);
            }
        }

        const std::string instrumentPath = pathIn (folder, "stream.kwt");
        writer.writeTo (instrumentPath);

        MInstrument instrument;
        instrument.setSampleRate ((float) sampleRate);
        if (! instrument.load (instrumentPath))
        {
            std::printf ("  could not load the streaming instrument\n");
            return;
        }

        std::vector<float> left (blockSize), right (blockSize);
        // These pointers go into the vectors' storage, so the vectors must not be resized while
        // blocks are rendered.
        float* channels[] = { left.data(), right.data() };
        // Note-ons for all 128 keys, with no note-off after them, so the notes are held for the
        // whole run.
        for (int key = 0; key < 128; ++key)
            instrument.enqueueEvent (0x90, 0, key, 100, 0);

        // The spinning processes start after the files are written and the instrument is loaded,
        // so they do not slow the setup. An early return would still end them through the pointer.
        std::unique_ptr<BusyMachine> load;
        if (busy)
            load = std::make_unique<BusyMachine>();

        // These counters belong to the classes, not to this instrument, and carry over from
        // earlier runs. The report therefore uses differences from the values taken here.
        const auto underrunsBefore = MDSVoice::underrunCount();
        const auto framesBefore = StreamReader::framesRead();
        const double busyBefore = StreamingWorker::busyMilliseconds();

        // Rounded down to whole blocks: 10 s gives 441000 / 512 = 861 blocks, or about 9.996 s of
        // audio.
        const int numBlocks = (int) (seconds * sampleRate / blockSize);
        const auto start = std::chrono::steady_clock::now();
        const auto blockDuration = std::chrono::duration<double> ((double) blockSize / sampleRate);
        int missedDeadlines = 0;
        int playingAtEnd = 0;
        double renderMs = 0.0;

        for (int block = 0; block < numBlocks; ++block)
        {
            const double before = platform::millisecondsNow();
            instrument.renderBlock (channels, 2, blockSize);
            renderMs += platform::millisecondsNow() - before;

            // Deadlines count from the start, not from the previous block, so neither rounding nor
            // a late wake-up accumulates. Block 0 is due after 11.6 ms, block 1 after 23.2 ms.
            // After a miss the loop goes on without sleeping, so the rendering can catch up.
            const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (block + 1));
            if (std::chrono::steady_clock::now() > deadline)
                ++missedDeadlines;
            else
                std::this_thread::sleep_until (deadline);
        }

        // A count below 256 tells the reader that the figures come from a lighter load than
        // intended.
        for (int i = 0; i < instrument.voiceCount(); ++i)
            playingAtEnd += instrument.voiceAt (i)->isPlaying() ? 1 : 0;

        const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double busySeconds = (StreamingWorker::busyMilliseconds() - busyBefore) / 1000.0;
        // A frame of these mono 16-bit files takes 2 bytes.
        const double bytesRead = (double) (StreamReader::framesRead() - framesBefore) * 2.0;

        // The count has to be read before the reset below empties the pointer. On an idle machine
        // the pointer is null and is not dereferenced.
        const std::string machine = busy ? std::to_string (load->processCount()) + " spinning processes" : "idle machine";
        load.reset();

        std::printf ("  halves of %5d frames, %s: %3d voices playing, %llu underruns, %d of %d block deadlines missed\n",
                     halfFrames, machine.c_str(), playingAtEnd, (unsigned long long) (MDSVoice::underrunCount() - underrunsBefore),
                     missedDeadlines, numBlocks);
        std::printf ("    worker read %.1f MB in %.2f s of its own time (%.0f MB/s, busy %.1f %% of the wall time); "
                     "render %.2f ms per %d-sample block\n",
                     bytesRead / 1.0e6, busySeconds, busySeconds > 0 ? bytesRead / 1.0e6 / busySeconds : 0.0,
                     100.0 * busySeconds / wallSeconds, renderMs / numBlocks, blockSize);
    }

    //==============================================================================================
    /** A stretch of a file that a load reads. */
    struct Stretch
    {
        std::string path;
        std::int64_t offset = 0;
        std::int64_t numBytes = -1; // -1: to the end of the file
    };

    /** Reads every stretch into memory of its own, as a load keeps what it reads. */
    double rawReadSeconds (const std::vector<Stretch>& stretches, double& totalBytes)
    {
        // Each stretch gets a new buffer, so the timing includes the cost of fresh memory. The
        // vector is reserved before the clock starts, and the buffers are freed after the return
        // value has been computed, so neither is timed.
        std::vector<std::unique_ptr<char[]>> kept;
        kept.reserve (stretches.size());
        totalBytes = 0;
        const double before = platform::millisecondsNow();

        for (const auto& stretch : stretches)
        {
            // A file that does not open is skipped and adds nothing to totalBytes.
            std::FILE* file = platform::openFile (stretch.path, "rb");
            if (file == nullptr)
                continue;

            auto size = stretch.numBytes;
            if (size < 0)
            {
                platform::seekFile (file, 0, SEEK_END);
                size = platform::tellFile (file) - stretch.offset;
            }

            // Needed for both kinds of stretch: measuring the size above leaves the position at
            // the end of the file.
            platform::seekFile (file, stretch.offset, SEEK_SET);
            // This form of new leaves the bytes uninitialised, so no time goes into clearing
            // memory that fread then fills.
            kept.emplace_back (new char[(size_t) size]);
            totalBytes += (double) std::fread (kept.back().get(), 1, (size_t) size, file);
            std::fclose (file);
        }

        return (platform::millisecondsNow() - before) / 1000.0;
    }

    /** Bytes the heap holds in use (small blocks and mapped ones); 0 where the C library does
        not tell. */
    double heapInUse()
    {
#if defined(__GLIBC__)
        const auto info = mallinfo2();
        return (double) info.uordblks + (double) info.hblkhd;
#else
        return 0.0;
#endif
    }

    /** Restarts the process's peak resident memory at its current size. */
    void resetPeakMemory()
    {
        // The temporary stream is flushed and closed at the end of the statement, so the kernel
        // has the request before the function returns. If the file cannot be opened, nothing is
        // reported and the earlier peak stands.
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    // Builds and writes the instrument, times plain reads of the same bytes, then loads it and
    // compares time and memory. The stages must keep this order: the reads warm the page cache for
    // the load, and the memory baselines are taken between the two.
    void largeInstrumentRun (const std::filesystem::path& folder, bool embedded)
    {
        constexpr int numGroups = 100;
        constexpr int zonesPerGroup = 100;
        constexpr int zonesPerFile = 10;
        constexpr int numFiles = numGroups * zonesPerGroup / zonesPerFile;
        constexpr int frames = sampleRate;

        InstrumentWriter writer;
        writer.embedded = embedded;
        std::vector<std::string> zoneFiles;

        for (int f = 0; f < numFiles; ++f)
        {
            const std::string name = "large" + std::to_string (f) + ".wav";
            const auto samples = tone (frames, 50.0 + f, (unsigned) f);

            if (embedded)
                writer.samples[name] = { sampleRate, 1, samples };
            else if (! std::filesystem::exists (folder / name))
                WavWriter::writeFile (pathIn (folder, name), samples, 1, sampleRate, 16);
        }

        for (int g = 0; g < numGroups; ++g)
        {
            auto& group = writer.addGroup ("Group " + std::to_string (g));
            for (int z = 0; z < zonesPerGroup; ++z)
            {
                const int index = g * zonesPerGroup + z;
                // 7 and 1000 share no factor, so neighbouring zones use different files and each
                // file still serves exactly ten zones: index 1 takes file 7, index 143 takes 1001
                // % 1000 = file 1.
                const std::string name = "large" + std::to_string ((index * 7) % numFiles) + ".wav";
                writer.addZone (group, name, InstrumentWriter::zoneSettings (frames, z, z, z));
                // For embedded samples no file exists at this path; just its name part is used
                // later.
                zoneFiles.push_back (pathIn (folder, name));
            }
        }

        const std::string instrumentPath = pathIn (folder, embedded ? "large-embedded.kwt" : "large.kwt");
        // The bytes the load reads: every zone's sample file, or every zone's stretch of embedded
        // data (found after the first occurrence of its path in the instrument file).
        std::vector<Stretch> stretches;
        {
            // The whole instrument stays in memory for the searches below, and the enclosing block
            // frees it before anything is measured.
            const auto bytes = writer.bytes();
            InstrumentWriter::writeBytes (instrumentPath, bytes);
            std::map<std::string, std::int64_t> dataOffsets;

            for (const auto& file : zoneFiles)
            {
                const std::string name = std::filesystem::path (file).filename().string();

                if (! embedded)
                {
                    stretches.push_back ({ file, 0, -1 });
                    continue;
                }

                // Ten zones share a name, so remembering the offset means 1000 searches through
                // the instrument's bytes rather than 10000.
                if (dataOffsets.count (name) == 0)
                {
                    // The match includes the name's terminating zero, and the data is taken to
                    // start 24 bytes after it. A 10-character name found at byte 1000 gives 1000 +
                    // 10 + 1 + 24 = 1035.
                    const auto found = std::search (bytes.begin(), bytes.end(), name.c_str(), name.c_str() + name.size() + 1);
                    dataOffsets[name] = (std::int64_t) (found - bytes.begin()) + (std::int64_t) name.size() + 1 + 24;
                }

                // One second of mono 16-bit samples is 88200 bytes. Zones that share a file repeat
                // its stretch, so 10000 zones add up to 882 MB.
                stretches.push_back ({ instrumentPath, dataOffsets[name], (std::int64_t) frames * 2 });
            }
        }
        // Drops the writer's contents now, so that they do not count in the baselines below.
        writer = {};

        double rawBytes = 0;
        // The first pass brings the files into the page cache and its time is discarded. The
        // second is timed, so that it meets the same cached files as the load; it also sets
        // rawBytes afresh.
        rawReadSeconds (stretches, rawBytes);
        const double rawSeconds = rawReadSeconds (stretches, rawBytes);

        MInstrument instrument;
        // Taken after the instrument is constructed, so an empty instrument's own memory is not
        // charged to the zones.
        const double heapEmpty = heapInUse();
        // The plain reads held all their buffers at once. Without this reset their peak could hide
        // that of the load.
        resetPeakMemory();
        const std::int64_t residentEmpty = procMemoryBytes ("/proc/self/status", "VmRSS");

        const double before = platform::millisecondsNow();
        const bool loaded = instrument.load (instrumentPath);
        const double loadSeconds = (platform::millisecondsNow() - before) / 1000.0;
        const double heapLoaded = heapInUse();
        const std::int64_t peakResident = procMemoryBytes ("/proc/self/status", "VmHWM");

        int zones = 0;
        double sampleMemory = 0;
        for (int g = 0; g < instrument.groupCount(); ++g)
            for (int z = 0; z < instrument.groupAt (g)->zoneCount(); ++z)
            {
                const Zone& zone = *instrument.groupAt (g)->zoneAt (z);
                // Samples take 2 bytes each where the zone holds 16-bit data and 4 where it holds
                // floats.
                sampleMemory += (double) zone.memoryFrames * zone.memoryChannels * (zone.int16Data != nullptr ? 2 : 4);
                ++zones;
            }

        // What the heap gained beyond the sample data, shared out over the zones. It includes what
        // groups and the instrument itself allocated.
        const double perZone = zones > 0 ? (heapLoaded - heapEmpty - sampleMemory) / zones : 0.0;

        std::printf ("  %s: %s, %d zones in %.2f s; plain reads of the same %.0f MB take %.2f s: %.0f %% of the raw speed\n",
                     embedded ? "embedded samples" : "WAV files", loaded ? "loaded" : "NOT loaded", zones, loadSeconds,
                     rawBytes / 1.0e6, rawSeconds, 100.0 * rawSeconds / loadSeconds);
        std::printf ("    memory: %.0f MB of preloads, %.0f bytes per zone beyond its preload; peak resident %.0f MB "
                     "(%.0f MB before the load)\n",
                     sampleMemory / 1.0e6, perZone, peakResident / 1.0e6, residentEmpty / 1.0e6);
    }
} // namespace

int main (int argc, char** argv)
{
    // atof gives 0 for text that is not a number, which the lower limit turns into 1 s.
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;

    std::random_device device;
    // The random suffix keeps runs at the same time out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("vantor-stream-bench-" + std::to_string (device()));
    std::filesystem::create_directories (folder);

    std::printf ("Streaming: 256 voices from 16 WAV files, %.0f s at the pace of real time\n", seconds);
    for (const bool busy : { false, true })
    {
        streamingRun (folder, InstrumentReader::defaultStreamBufferFrames, seconds, busy);
        streamingRun (folder, InstrumentReader::minStreamBufferFrames, seconds, busy);
    }

    // The worker's refills with the files kept open between blocks (as it plays) and with every
    // block read opening and closing its file.
    std::printf ("Streaming with the smallest halves, files opened for every block read:\n");
    StreamReader::setKeptOpenFiles (0);
    streamingRun (folder, InstrumentReader::minStreamBufferFrames, seconds, false);
    // The setting is shared by the whole process, so the default goes back before the instrument
    // loads below.
    StreamReader::setKeptOpenFiles (StreamReader::defaultKeptOpenFiles);
    std::printf ("  streaming worker priority: %s\n", priorityName (StreamingWorker::priority()));

    std::printf ("Large instrument: 100 groups, 10000 zones of 1 s, 1000 sample files (files in the page cache)\n");
    largeInstrumentRun (folder, false);
    largeInstrumentRun (folder, true);

    // With an error code, a failed removal does not throw and the benchmark still ends normally.
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
    return 0;
}
