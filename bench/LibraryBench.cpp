// Streaming a library larger than a page cache would hold, against what the disk can deliver.
//
// Writes a library of 10-second stereo 24-bit 48 kHz WAV files (88 keys × velocity bands; by
// default 1389 files, about 4 GB: 2 GB, 704 files, give the real-time runs fewer zones than the
// worker can stream from a cold cache) into a scratch folder that it removes afterwards, and
// drops the files from the page cache (posix_fadvise DONTNEED on each) before every cold run.
// Then:
//
// 1. Raw read rate: plain reads of the files' streamed stretches (after the preload), in the
//    refill size the worker reads (one ring half), taking the files in turn as voices do: by one
//    reader (the streaming worker is one thread) and by four.
// 2. The most streamed voices held at real-time pace (48 kHz, 128- and 512-frame blocks), cold
//    and warm, rendered on a thread raised as a host raises its audio thread (realtime, above the
//    streaming worker): notes start evenly
//    over the first second and are held. A run passes with 0 underruns, every voice still playing
//    at its end, and no block that took longer to render than it lasts. Every run prints all the
//    deadlines it missed, and a run without notes comes first: on a shared virtual machine a
//    raised thread with nothing to render still wakes too late for a few 2.7 ms deadlines, which
//    is the machine's doing, not the player's; the same stalls now and then land inside a block,
//    so a run that fails only on overlong blocks is run once more. The count doubles from 64
//    until a count fails and is then bisected. Each voice streams a zone of its own: a file holds
//    several zones, far enough apart that no two voices read the same pages. Each run also gives
//    refill latencies.
// 3. Offline: 256 and 512 streamed voices (page cache warm) against the same voices held in
//    memory, rendered as fast as possible (the best of three runs each).
// 4. Load of the whole library to playable from a cold cache, and the resident memory it adds,
//    against plain reads of the same preloads.
//
// Refill latency is measured from outside the engine: after each block and every millisecond
// while the benchmark waits for the next block, it looks at every voice's hasPendingRefill(). A
// request counts from the first look that finds it pending (the end of the block whose rendering
// made it, where the worker is woken) to the first look that finds it filled, so a figure is at
// most about a millisecond late.
//
// An instrument has at most 256 voices: more voices are more instruments, each with 256 zones of
// the library (keys 0 .. 127 in two velocity bands), all served by the one streaming worker.
//
// Usage: vantor_library_bench [--gigabytes G] [--seconds S] [--kept-open N] [--folder DIR]
//   G: library size (default 4), S: length of a real-time run (default 3, at most 9:
//   the notes started last must still play at its end), N: files the worker keeps open between
//   refills (default the player's own bound),
//   DIR: where the scratch folder goes (default the system's temporary folder).

#include "ProcMemory.h"
#include "engine/MDSVoice.h"
#include "engine/StreamReader.h"
#include "engine/StreamingWorker.h"
#include "instrument/InstrumentReader.h"
#include "instrument/MInstrument.h"
#include "instrument/Zone.h"
#include "platform/Clock.h"
#include "authoring/InstrumentWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int channels = 2;
    constexpr int bytesPerFrame = channels * 3;
    constexpr int sampleSeconds = 10;
    constexpr int sampleFrames = sampleSeconds * sampleRate;
    constexpr int wavHeaderBytes = 44;
    constexpr int numKeys = 88;
    constexpr int lowestKey = 21;
    constexpr int voicesPerInstrument = InstrumentReader::maxPolyphony;
    constexpr int halfFrames = InstrumentReader::defaultStreamBufferFrames;
    constexpr double bytesPerVoiceSecond = (double) sampleRate * bytesPerFrame;

    double percentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        return values[(size_t) std::min ((double) values.size() - 1, fraction * (double) values.size())];
    }

    //==============================================================================================
    /** The sample files, and the zones the players stream: zone z plays file z % files.size()
        from the start of its region z / files.size(), so that zones of one file read pages of
        their own. */
    struct Library
    {
        std::filesystem::path folder;
        std::vector<std::string> files;
        int numBands = 1;
        int regionsPerFile = 1;
        int regionFrames = sampleFrames;

        int zoneCount() const { return (int) files.size() * regionsPerFile; }

        std::string path (const std::string& name) const { return (folder / name).string(); }
    };

    void putLittleEndian (std::uint8_t* bytes, std::uint32_t value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            bytes[i] = (std::uint8_t) (value >> (8 * i));
    }

    /** Writes the library's WAV files and flushes them to the disk. Every file holds the same
        noisy tone, started at another frame, so that no two files hold the same bytes. */
    bool writeLibrary (Library& library, int numZones)
    {
        std::vector<std::uint8_t> tone ((size_t) sampleFrames * bytesPerFrame);
        std::mt19937 random (27);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);

        for (int i = 0; i < sampleFrames; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const double value = 0.4 * std::sin (6.283185307179586 * (220.0 + 110.0 * c) * i / sampleRate) + noise (random);
                putLittleEndian (&tone[(size_t) (i * bytesPerFrame + c * 3)], (std::uint32_t) (std::int32_t) std::lround (value * 8388607.0), 3);
            }

        std::vector<std::uint8_t> header (wavHeaderBytes);
        const std::uint32_t dataBytes = (std::uint32_t) tone.size();
        std::memcpy (&header[0], "RIFF", 4);
        putLittleEndian (&header[4], dataBytes + 36, 4);
        std::memcpy (&header[8], "WAVEfmt ", 8);
        putLittleEndian (&header[16], 16, 4);
        putLittleEndian (&header[20], 1, 2);
        putLittleEndian (&header[22], channels, 2);
        putLittleEndian (&header[24], sampleRate, 4);
        putLittleEndian (&header[28], sampleRate * bytesPerFrame, 4);
        putLittleEndian (&header[32], bytesPerFrame, 2);
        putLittleEndian (&header[34], 24, 2);
        std::memcpy (&header[36], "data", 4);
        putLittleEndian (&header[40], dataBytes, 4);

        library.numBands = (numZones + numKeys - 1) / numKeys;

        for (int z = 0; z < numZones; ++z)
        {
            const std::string name = "key" + std::to_string (lowestKey + z % numKeys) + "-band" + std::to_string (z / numKeys) + ".wav";
            const int fd = ::open (library.path (name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return false;

            const size_t split = (size_t) ((z * 7919) % sampleFrames) * bytesPerFrame;
            const bool written = ::write (fd, header.data(), header.size()) == (ssize_t) header.size()
                              && ::write (fd, tone.data() + split, tone.size() - split) == (ssize_t) (tone.size() - split)
                              && ::write (fd, tone.data(), split) == (ssize_t) split
                              && ::fdatasync (fd) == 0;
            ::close (fd);
            if (! written)
                return false;

            library.files.push_back (name);
        }

        return true;
    }

    /** Drops the files from the page cache: they are flushed already, so no page stays. */
    void dropFromCache (const std::vector<std::string>& paths)
    {
        for (const auto& path : paths)
        {
            const int fd = ::open (path.c_str(), O_RDONLY);
            if (fd < 0)
                continue;
            ::fdatasync (fd);
            ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close (fd);
        }
    }

    std::vector<std::string> allPaths (const Library& library)
    {
        std::vector<std::string> paths;
        for (const auto& name : library.files)
            paths.push_back (library.path (name));
        for (const auto& entry : std::filesystem::directory_iterator (library.folder))
            if (entry.path().extension() == ".kwt")
                paths.push_back (entry.path().string());
        return paths;
    }

    void dropLibrary (const Library& library)
    {
        dropFromCache (allPaths (library));
    }

    /** Reads the files whole into the page cache. */
    void warmLibrary (const Library& library)
    {
        std::vector<char> buffer (1 << 20);
        for (const auto& path : allPaths (library))
        {
            const int fd = ::open (path.c_str(), O_RDONLY);
            if (fd < 0)
                continue;
            while (::read (fd, buffer.data(), buffer.size()) > 0)
            {
            }
            ::close (fd);
        }
    }

    //==============================================================================================
    /** An instrument over the library's zones first .. first + count - 1 (count ≤ 256), zone l
        answering key l % 128 in velocity band l / 128 (velocities 1 .. 63, 64 .. 127); the whole
        library (firstZone 0, one zone per file, from its start) answers 88 keys in the library's
        bands instead. */
    std::string writeInstrument (const Library& library, const std::string& name, int firstZone, int count, bool streamed, bool wholeLibrary)
    {
        InstrumentWriter writer;
        writer.settings.storedPolyphony = voicesPerInstrument;
        writer.settings.storedStreamBufferFrames = halfFrames;
        writer.settings.storedDiskStreaming = streamed ? 1 : 0;
        writer.settings.diskStreaming = writer.settings.storedDiskStreaming;
        auto& group = writer.addGroup ("Library");

        for (int l = 0; l < count; ++l)
        {
            const int z = firstZone + l;
            const int key = wholeLibrary ? lowestKey + z % numKeys : l % 128;
            const int band = wholeLibrary ? z / numKeys : l / 128;
            const int numBands = wholeLibrary ? library.numBands : 2;

            const int numFiles = (int) library.files.size();
            auto zone = InstrumentWriter::zoneSettings (sampleFrames, key, key, key);
            zone.lowVelocity = 1 + band * 127 / numBands;
            zone.highVelocity = (band + 1) * 127 / numBands;
            zone.release = 5.0f;
            zone.sampleStart = (std::uint64_t) (z / numFiles) * (std::uint64_t) library.regionFrames;
            writer.addZone (group, library.files[(size_t) (z % numFiles)], zone);
        }

        const std::string path = library.path (name);
        writer.writeTo (path);
        return path;
    }

    /** The note that plays local zone l of an instrument from writeInstrument (not whole). */
    int keyOf (int l) { return l % 128; }
    int velocityOf (int l) { return l < 128 ? 30 : 100; }

    /** Instruments of 256 voices each over consecutive stretches of the library. */
    struct Orchestra
    {
        std::vector<std::unique_ptr<MInstrument>> instruments;
        std::vector<MDSVoice*> streamedVoices;
        std::vector<float> left, right;

        bool load (const Library& library, int numVoices, bool streamed)
        {
            for (int first = 0; first < numVoices; first += voicesPerInstrument)
            {
                const int count = std::min (voicesPerInstrument, library.zoneCount() - first);
                const std::string name = std::string (streamed ? "streamed" : "memory") + std::to_string (first) + ".kwt";
                auto instrument = std::make_unique<MInstrument>();
                instrument->setSampleRate ((float) sampleRate);
                if (! instrument->load (writeInstrument (library, name, first, count, streamed, false)))
                    return false;

                for (int i = 0; i < instrument->voiceCount(); ++i)
                    if (auto* voice = dynamic_cast<MDSVoice*> (instrument->voiceAt (i)))
                        streamedVoices.push_back (voice);

                instruments.push_back (std::move (instrument));
            }

            return true;
        }

        void noteOn (int voice, bool on)
        {
            instruments[(size_t) (voice / voicesPerInstrument)]->enqueueEvent (on ? 0x90 : 0x80, 0, keyOf (voice % voicesPerInstrument),
                                                                              on ? velocityOf (voice % voicesPerInstrument) : 0, 0);
        }

        void render (int blockFrames)
        {
            left.resize ((size_t) blockFrames);
            right.resize ((size_t) blockFrames);
            float* outputs[] = { left.data(), right.data() };
            for (auto& instrument : instruments)
                instrument->renderBlock (outputs, 2, blockFrames);
        }

        int playingVoices() const
        {
            int playing = 0;
            for (const auto& instrument : instruments)
                for (int i = 0; i < instrument->voiceCount(); ++i)
                    playing += instrument->voiceAt (i)->isPlaying() ? 1 : 0;
            return playing;
        }

        /** Releases every note and renders until no voice plays and no refill is outstanding. */
        void silence (int numVoices)
        {
            for (int v = 0; v < numVoices; ++v)
                noteOn (v, false);

            for (int block = 0; block < 1000 && playingVoices() > 0; ++block)
                render (512);

            const double until = platform::millisecondsNow() + 5000.0;
            while (platform::millisecondsNow() < until
                   && std::any_of (streamedVoices.begin(), streamedVoices.end(), [] (MDSVoice* v) { return v->hasPendingRefill(); }))
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    };

    //==============================================================================================
    struct RawRead
    {
        double megabytesPerSecond = 0;
        double seconds = 0;
    };

    /** Plain reads of every file's stretch after its preload, in chunks of one ring half, the
        files taken in turn (one chunk each), spread over numReaders threads. */
    RawRead rawStreamRead (const Library& library, int numReaders)
    {
        const size_t chunkBytes = (size_t) halfFrames * bytesPerFrame;
        const std::int64_t firstByte = wavHeaderBytes + (std::int64_t) halfFrames * bytesPerFrame;
        const std::int64_t endByte = wavHeaderBytes + (std::int64_t) sampleFrames * bytesPerFrame;
        std::atomic<std::int64_t> totalBytes { 0 };

        const double before = platform::millisecondsNow();
        std::vector<std::thread> readers;

        for (int r = 0; r < numReaders; ++r)
            readers.emplace_back ([&, r]
            {
                std::vector<int> fds;
                for (size_t f = (size_t) r; f < library.files.size(); f += (size_t) numReaders)
                    fds.push_back (::open (library.path (library.files[f]).c_str(), O_RDONLY));

                std::vector<char> buffer (chunkBytes);
                std::int64_t bytes = 0;
                for (std::int64_t at = firstByte; at < endByte; at += (std::int64_t) chunkBytes)
                    for (const int fd : fds)
                        bytes += std::max<ssize_t> (0, ::pread (fd, buffer.data(), (size_t) std::min<std::int64_t> ((std::int64_t) chunkBytes, endByte - at), at));

                for (const int fd : fds)
                    ::close (fd);
                totalBytes += bytes;
            });

        for (auto& reader : readers)
            reader.join();

        RawRead result;
        result.seconds = (platform::millisecondsNow() - before) / 1000.0;
        result.megabytesPerSecond = (double) totalBytes.load() / 1.0e6 / result.seconds;
        return result;
    }

    /** Plain reads of every file's header and preload, in file order: what a load must read. */
    double rawPreloadSeconds (const Library& library, double& megabytes)
    {
        const size_t preloadBytes = (size_t) wavHeaderBytes + (size_t) halfFrames * bytesPerFrame;
        std::vector<std::unique_ptr<char[]>> kept;
        megabytes = 0;
        const double before = platform::millisecondsNow();

        for (const auto& name : library.files)
        {
            const int fd = ::open (library.path (name).c_str(), O_RDONLY);
            kept.emplace_back (new char[preloadBytes]);
            megabytes += (double) std::max<ssize_t> (0, ::pread (fd, kept.back().get(), preloadBytes, 0)) / 1.0e6;
            ::close (fd);
        }

        return (platform::millisecondsNow() - before) / 1000.0;
    }

    //==============================================================================================
    struct RealtimeRun
    {
        int playing = 0;
        std::uint64_t underruns = 0;
        int missedDeadlines = 0;
        int overlongBlocks = 0; // blocks whose rendering alone took longer than a block lasts
        int numBlocks = 0;
        double maxRenderMs = 0;
        double totalRenderMs = 0;
        double wallSeconds = 0;
        double workerBusySeconds = 0;
        double workerMegabytes = 0; // of the files, as the worker read them
        std::vector<double> refillMs;

        /** No underrun, every voice still playing, and no block that took longer to render than
            it lasts. A deadline missed only because the thread woke late is the machine's. */
        bool passed (int numVoices) const { return underruns == 0 && overlongBlocks == 0 && playing == numVoices; }

        double meanRenderMs() const { return numBlocks > 0 ? totalRenderMs / numBlocks : 0.0; }
    };

    /** Tracks when each voice's refill requests are first seen outstanding and then seen filled. */
    struct RefillWatch
    {
        std::vector<double> pendingSinceMs;

        void look (const std::vector<MDSVoice*>& voices, std::vector<double>& latenciesMs)
        {
            pendingSinceMs.resize (voices.size(), -1.0);
            const double now = platform::millisecondsNow();
            for (size_t v = 0; v < voices.size(); ++v)
            {
                const bool pending = voices[v]->hasPendingRefill();
                if (pending && pendingSinceMs[v] < 0)
                    pendingSinceMs[v] = now;
                else if (! pending && pendingSinceMs[v] >= 0)
                {
                    latenciesMs.push_back (now - pendingSinceMs[v]);
                    pendingSinceMs[v] = -1.0;
                }
            }
        }
    };

    // The scheduling the rendering thread got. Written by that thread, read after it ends.
    std::string renderPriority = "normal";

    /** Raises the calling thread as hosts raise their audio threads: realtime, above the
        streaming worker's realtime priority (a worker that hogs a core then cannot hold up the
        block), or as high as the system allows. */
    void raiseLikeAnAudioThread()
    {
        sched_param realtime {};
        realtime.sched_priority = std::min (sched_get_priority_min (SCHED_RR) + 40, sched_get_priority_max (SCHED_RR));
        if (pthread_setschedparam (pthread_self(), SCHED_RR, &realtime) == 0)
        {
            renderPriority = "realtime, priority " + std::to_string (realtime.sched_priority);
            return;
        }

        renderPriority = platform::raiseCurrentThreadPriority() == platform::ThreadPriority::realtime ? "realtime" : "not realtime";
    }

    /** Renders at the pace of real time, on a thread raised as a host raises its audio thread. */
    void renderInRealTime (Orchestra& orchestra, int numVoices, int blockFrames, double seconds, RealtimeRun& run)
    {
        raiseLikeAnAudioThread();
        RefillWatch watch;
        const double blockMs = 1000.0 * blockFrames / sampleRate;
        run.numBlocks = (int) (seconds * sampleRate / blockFrames);
        const int blocksPerSecond = sampleRate / blockFrames;
        const auto underrunsBefore = MDSVoice::underrunCount();
        const auto framesBefore = StreamReader::framesRead();
        const double busyBeforeMs = StreamingWorker::busyMilliseconds();
        int started = 0;
        const double startMs = platform::millisecondsNow();

        for (int block = 0; block < run.numBlocks; ++block)
        {
            // The notes start evenly over the first second.
            for (; started < numVoices && (double) started * blocksPerSecond < (double) numVoices * (block + 1); ++started)
                orchestra.noteOn (started, true);

            const double before = platform::millisecondsNow();
            orchestra.render (blockFrames);
            const double after = platform::millisecondsNow();
            run.maxRenderMs = std::max (run.maxRenderMs, after - before);
            run.totalRenderMs += after - before;
            if (after - before > blockMs)
                ++run.overlongBlocks;

            const double deadlineMs = startMs + blockMs * (block + 1);
            if (after > deadlineMs)
                ++run.missedDeadlines;

            watch.look (orchestra.streamedVoices, run.refillMs);
            for (double now = platform::millisecondsNow(); now < deadlineMs; now = platform::millisecondsNow())
            {
                std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (std::min (1.0, deadlineMs - now)));
                watch.look (orchestra.streamedVoices, run.refillMs);
            }
        }

        run.underruns = MDSVoice::underrunCount() - underrunsBefore;
        run.playing = orchestra.playingVoices();
        run.wallSeconds = (platform::millisecondsNow() - startMs) / 1000.0;
        run.workerBusySeconds = (StreamingWorker::busyMilliseconds() - busyBeforeMs) / 1000.0;
        run.workerMegabytes = (double) (StreamReader::framesRead() - framesBefore) * bytesPerFrame / 1.0e6;
    }

    RealtimeRun realtimeRun (Orchestra& orchestra, const Library& library, int numVoices, int blockFrames, double seconds, bool cold)
    {
        if (cold)
            dropLibrary (library);

        RealtimeRun run;
        std::thread audio ([&] { renderInRealTime (orchestra, numVoices, blockFrames, seconds, run); });
        audio.join();
        orchestra.silence (numVoices);
        return run;
    }

    void printRun (const char* label, int numVoices, const RealtimeRun& run)
    {
        std::printf ("    %-5s %4d voices: %s %4d playing, %llu underruns, %2d of %d deadlines missed (%d overlong), "
                     "render mean %.2f max %.2f ms; refill ms p50 %.1f p90 %.1f p99 %.1f max %.1f (%zu refills); "
                     "worker busy %.0f %%, %.0f MB/s of its busy time\n",
                     label, numVoices, run.passed (numVoices) ? "pass" : "FAIL", run.playing, (unsigned long long) run.underruns,
                     run.missedDeadlines, run.numBlocks, run.overlongBlocks, run.meanRenderMs(), run.maxRenderMs,
                     percentile (run.refillMs, 0.5), percentile (run.refillMs, 0.9),
                     percentile (run.refillMs, 0.99), percentile (run.refillMs, 1.0), run.refillMs.size(),
                     run.wallSeconds > 0 ? 100.0 * run.workerBusySeconds / run.wallSeconds : 0.0,
                     run.workerBusySeconds > 0 ? run.workerMegabytes / run.workerBusySeconds : 0.0);
        std::fflush (stdout);
    }

    struct Most
    {
        int voices = 0;
        int machineMisses = 0;
        double renderMsPerVoice = 0; // of the largest run that passed
    };

    /** The most voices that pass: doubling from 64, then bisecting to within 1/16. A run without
        notes comes first: the deadlines the machine misses by itself. */
    Most mostVoices (Orchestra& orchestra, const Library& library, int maxVoices, int blockFrames, double seconds, bool cold)
    {
        const char* label = cold ? "cold" : "warm";
        const auto idle = realtimeRun (orchestra, library, 0, blockFrames, seconds, false);
        Most most;
        most.machineMisses = idle.missedDeadlines;
        printRun ("none", 0, idle);

        int failed = 0;
        const auto tryVoices = [&] (int voices)
        {
            auto run = realtimeRun (orchestra, library, voices, blockFrames, seconds, cold);
            printRun (label, voices, run);

            // The machine now and then holds up the thread for a few milliseconds: a run that
            // failed only on overlong blocks gets a second chance.
            if (! run.passed (voices) && run.underruns == 0 && run.playing == voices)
            {
                run = realtimeRun (orchestra, library, voices, blockFrames, seconds, cold);
                printRun ("again", voices, run);
            }

            if (! run.passed (voices))
                return false;
            if (voices > most.voices)
            {
                most.voices = voices;
                most.renderMsPerVoice = (run.meanRenderMs() - idle.meanRenderMs()) / voices;
            }
            return true;
        };

        for (int voices = std::min (64, maxVoices);; voices = std::min (voices * 2, maxVoices))
        {
            if (! tryVoices (voices))
            {
                failed = voices;
                break;
            }
            if (voices == maxVoices)
                return most;
        }

        while (failed - most.voices > std::max (8, failed / 16))
        {
            const int voices = (most.voices + failed) / 2;
            if (! tryVoices (voices))
                failed = voices;
        }

        return most;
    }

    //==============================================================================================
    /** Seconds to render `seconds` of numVoices notes started together, as fast as it goes. */
    double offlineRenderSeconds (Orchestra& orchestra, int numVoices, double seconds, std::uint64_t& underruns)
    {
        constexpr int blockFrames = 512;
        for (auto& instrument : orchestra.instruments)
            instrument->setRenderingOffline (true);

        const auto underrunsBefore = MDSVoice::underrunCount();
        for (int v = 0; v < numVoices; ++v)
            orchestra.noteOn (v, true);

        const int numBlocks = (int) (seconds * sampleRate / blockFrames);
        const double before = platform::millisecondsNow();
        for (int block = 0; block < numBlocks; ++block)
            orchestra.render (blockFrames);
        const double renderSeconds = (platform::millisecondsNow() - before) / 1000.0;

        underruns = MDSVoice::underrunCount() - underrunsBefore;
        orchestra.silence (numVoices);
        return renderSeconds;
    }

    //==============================================================================================
    struct Options
    {
        double gigabytes = 4.0;
        double seconds = 3.0;
        int keptOpenFiles = StreamReader::defaultKeptOpenFiles;
        std::filesystem::path folder = std::filesystem::temp_directory_path();
    };

    Options parse (int argc, char** argv)
    {
        Options options;
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const std::string name = argv[i];
            if (name == "--gigabytes")
                options.gigabytes = std::max (0.1, std::atof (argv[i + 1]));
            else if (name == "--seconds")
                options.seconds = std::clamp (std::atof (argv[i + 1]), 2.0, (double) sampleSeconds - 1.0);
            else if (name == "--kept-open")
                options.keptOpenFiles = std::max (0, std::atoi (argv[i + 1]));
            else if (name == "--folder")
                options.folder = argv[i + 1];
        }
        return options;
    }
} // namespace

int main (int argc, char** argv)
{
    const Options options = parse (argc, argv);
    StreamReader::setKeptOpenFiles (options.keptOpenFiles);
    const double benchStartMs = platform::millisecondsNow();

    std::random_device device;
    Library library;
    library.folder = options.folder / ("vantor-library-bench-" + std::to_string (device()));
    std::filesystem::create_directories (library.folder);

    const double bytesPerZone = (double) wavHeaderBytes + (double) sampleFrames * bytesPerFrame;
    const int numZones = std::clamp ((int) std::lround (options.gigabytes * 1.0e9 / bytesPerZone), numKeys, numKeys * 127);

    double before = platform::millisecondsNow();
    if (! writeLibrary (library, numZones))
    {
        std::printf ("could not write the library in %s\n", library.folder.string().c_str());
        std::error_code ignored;
        std::filesystem::remove_all (library.folder, ignored);
        return 1;
    }

    // A voice of a run reads its zone's first `seconds` and the worker reads up to two ring halves
    // ahead: zones start that far apart in a file, so that no two voices share a page.
    library.regionsPerFile = std::max (1, (int) (sampleSeconds / (options.seconds + 2.0)));
    library.regionFrames = sampleFrames / library.regionsPerFile;

    const double libraryMegabytes = numZones * bytesPerZone / 1.0e6;
    std::printf ("Library: %d zones (%d keys x %d velocity bands) of %d s stereo 24-bit %d Hz, %.0f MB, written in %.1f s\n",
                 numZones, numKeys, library.numBands, sampleSeconds, sampleRate, libraryMegabytes,
                 (platform::millisecondsNow() - before) / 1000.0);

    const double cachedBeforeDrop = (double) procMemoryBytes ("/proc/meminfo", "Cached");
    warmLibrary (library);
    const double cachedWarm = (double) procMemoryBytes ("/proc/meminfo", "Cached");
    dropLibrary (library);
    std::printf ("  page cache: %.0f MB with the library read, %.0f MB after dropping it (%.0f MB before reading it)\n",
                 cachedWarm / 1.0e6, (double) procMemoryBytes ("/proc/meminfo", "Cached") / 1.0e6, cachedBeforeDrop / 1.0e6);
    std::printf ("  one voice streams %.0f kB/s; ring halves (refill reads) of %d frames, %.0f kB; "
                 "the worker keeps up to %d files open between refills\n",
                 bytesPerVoiceSecond / 1.0e3, halfFrames, halfFrames * bytesPerFrame / 1.0e3, options.keptOpenFiles);

    //----------------------------------------------------------------------------------------------
    std::printf ("Raw read rate, cold (every file's stretch after its preload, one ring half per read, files in turn):\n");
    RawRead raw;
    for (const int readers : { 1, 4 })
    {
        dropLibrary (library);
        const auto read = rawStreamRead (library, readers);
        if (readers == 1)
            raw = read;
        std::printf ("  %d reader%s: %.0f MB/s (%.2f s): enough for %.0f voices\n", readers, readers == 1 ? " " : "s",
                     read.megabytesPerSecond, read.seconds, read.megabytesPerSecond * 1.0e6 / bytesPerVoiceSecond);
    }

    //----------------------------------------------------------------------------------------------
    std::printf ("Load of the whole library (streamed, cold):\n");
    double preloadMegabytes = 0;
    dropLibrary (library);
    const double rawPreload = rawPreloadSeconds (library, preloadMegabytes);
    double loadSeconds = 0;
    {
        const std::string path = writeInstrument (library, "library.kwt", 0, numZones, true, true);
        dropLibrary (library);
        const double residentBefore = (double) procMemoryBytes ("/proc/self/status", "VmRSS");
        MInstrument instrument;
        instrument.setSampleRate ((float) sampleRate);
        before = platform::millisecondsNow();
        const bool loaded = instrument.load (path);
        loadSeconds = (platform::millisecondsNow() - before) / 1000.0;
        const double resident = (double) procMemoryBytes ("/proc/self/status", "VmRSS") - residentBefore;

        double preloadBytes = 0;
        int zones = 0;
        for (int g = 0; g < instrument.groupCount(); ++g)
            for (int z = 0; z < instrument.groupAt (g)->zoneCount(); ++z, ++zones)
            {
                const Zone& zone = *instrument.groupAt (g)->zoneAt (z);
                preloadBytes += (double) zone.memoryFrames * zone.memoryChannels * (zone.int16Data != nullptr ? 2 : 4);
            }

        std::printf ("  %s %d zones to playable in %.2f s; plain reads of the same preloads (%.0f MB, file order) take %.2f s\n",
                     loaded ? "loaded" : "did NOT load", zones, loadSeconds, preloadMegabytes, rawPreload);
        // Every streamed voice holds two ring halves of 16-bit stereo frames.
        const double ringBytes = (double) instrument.voiceCount() * 2.0 * halfFrames * 2 * sizeof (std::int16_t);
        std::printf ("  resident memory after the load: %.0f MB in all, %.0f kB per zone; of it preloads %.0f MB (%.0f kB per zone), "
                     "the ring halves of %d voices %.0f MB\n",
                     resident / 1.0e6, zones > 0 ? resident / 1.0e3 / zones : 0.0, preloadBytes / 1.0e6,
                     zones > 0 ? preloadBytes / 1.0e3 / zones : 0.0, instrument.voiceCount(), ringBytes / 1.0e6);
    }

    //----------------------------------------------------------------------------------------------
    const int maxVoices = library.zoneCount();
    std::printf ("Streamed voices held at real-time pace (%d Hz, %.0f s runs, notes started over the first second; "
                 "at most %d voices: %d zones per file, %.1f s apart, each voice on a zone of its own):\n",
                 sampleRate, options.seconds, maxVoices, library.regionsPerFile, (double) library.regionFrames / sampleRate);
    Most coldMost[2], warmMost[2];
    {
        Orchestra orchestra;
        if (! orchestra.load (library, maxVoices, true))
            std::printf ("  could not load the streamed instruments\n");

        for (const int blockFrames : { 128, 512 })
        {
            const int index = blockFrames == 128 ? 0 : 1;
            std::printf ("  %d-frame blocks (%.2f ms):\n", blockFrames, 1000.0 * blockFrames / sampleRate);
            coldMost[index] = mostVoices (orchestra, library, maxVoices, blockFrames, options.seconds, true);
            warmLibrary (library);
            warmMost[index] = mostVoices (orchestra, library, maxVoices, blockFrames, options.seconds, false);
            std::printf ("    most voices: %d cold, %d warm%s (without notes the machine missed %d and %d deadlines); "
                         "render %.4f ms per voice and block: one core renders at most %.0f voices in real time\n",
                         coldMost[index].voices, warmMost[index].voices,
                         coldMost[index].voices == maxVoices ? " (cold: the library's limit, not the disk's)" : "",
                         coldMost[index].machineMisses, warmMost[index].machineMisses, warmMost[index].renderMsPerVoice,
                         warmMost[index].renderMsPerVoice > 0 ? 1000.0 * blockFrames / sampleRate / warmMost[index].renderMsPerVoice : 0.0);
        }
        std::printf ("  streaming worker: %s; rendering thread: %s\n",
                     StreamingWorker::priority() == platform::ThreadPriority::realtime ? "realtime" : "not realtime",
                     renderPriority.c_str());
    }

    //----------------------------------------------------------------------------------------------
    std::printf ("Offline, %d s of notes started together, 512-frame blocks, page cache warm, best of 3:\n", sampleSeconds);
    double offline512Ratio = 0;
    {
        const int most = std::min (512, library.zoneCount());
        warmLibrary (library);
        Orchestra streamed, memory;
        before = platform::millisecondsNow();
        const bool loaded = streamed.load (library, most, true) && memory.load (library, most, false);
        std::printf ("  (streamed and in-memory instruments loaded in %.1f s%s)\n", (platform::millisecondsNow() - before) / 1000.0,
                     loaded ? "" : ", NOT all of them");

        for (const int voices : { 256, 512 })
        {
            if (voices > most)
                continue;
            // The best of three each, taken in turn: another process's bursts land on either.
            std::uint64_t underruns = 0;
            double streamedSeconds = 1.0e9, memorySeconds = 1.0e9;
            for (int repeat = 0; repeat < 3; ++repeat)
            {
                std::uint64_t streamedUnderruns = 0, memoryUnderruns = 0;
                streamedSeconds = std::min (streamedSeconds, offlineRenderSeconds (streamed, voices, sampleSeconds, streamedUnderruns));
                memorySeconds = std::min (memorySeconds, offlineRenderSeconds (memory, voices, sampleSeconds, memoryUnderruns));
                underruns += streamedUnderruns + memoryUnderruns;
            }
            const double ratio = streamedSeconds / memorySeconds;
            if (voices == 512)
                offline512Ratio = ratio;
            std::printf ("  %d voices: streamed %.2f s, in memory %.2f s: streamed takes %.2f x (%llu underruns)\n", voices,
                         streamedSeconds, memorySeconds, ratio, (unsigned long long) underruns);
        }
    }

    //----------------------------------------------------------------------------------------------
    const double rawVoices = raw.megabytesPerSecond * 1.0e6 / bytesPerVoiceSecond;
    std::printf ("Targets:\n");
    for (int index = 0; index < 2; ++index)
        std::printf ("  cold voices at %d-frame blocks / voices the raw rate allows (1 reader, %.0f): %d / %.0f = %.0f %% (target >= 80 %%, "
                     "and >= 1000 voices where the disk allows)%s\n",
                     index == 0 ? 128 : 512, rawVoices, coldMost[index].voices, rawVoices, 100.0 * coldMost[index].voices / rawVoices,
                     coldMost[index].voices == maxVoices ? "; the library holds no more zones" : "");
    if (offline512Ratio > 0)
        std::printf ("  offline 512 streamed / in memory: %.2f (target <= 1.2)\n", offline512Ratio);
    std::printf ("  load to playable / raw preload reads: %.2f s / %.2f s = %.2f (target <= 1.5)\n", loadSeconds, rawPreload,
                 loadSeconds / rawPreload);

    std::error_code ignored;
    std::filesystem::remove_all (library.folder, ignored);
    std::printf ("Whole run: %.0f s\n", (platform::millisecondsNow() - benchStartMs) / 1000.0);
    return 0;
}
