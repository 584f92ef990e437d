/*
 * Tests the platform layer: semaphore, mutex, thread, clock and file access. The concurrency tests
 * share atomics or mutex-guarded counters between threads and read the final results after
 * joining, so the outcome doesn't depend on scheduling. The file tests work mostly inside a
 * temporary folder and cover names, offsets and open-file counts that plain C file functions may
 * not handle on each system. Where Windows and POSIX differ, the preprocessor picks the matching
 * setup and expectation.
 */
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/ModulePath.h"
#include "platform/Mutex.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#if defined(_WIN32)
 #include <cstdio>
 #include <windows.h>
#else
 #include <sys/resource.h>
#endif

namespace
{
// Polls a condition until it holds or the time runs out; returns whether it held.
bool waitUntil (const std::function<bool()>& condition, double timeoutMs = 5000.0)
{
    const double deadline = platform::millisecondsNow() + timeoutMs;

    while (! condition())
    {
        // The condition is tested before the clock, so it is evaluated at least once and a
        // condition that already holds succeeds even with a timeout of 0.
        if (platform::millisecondsNow() > deadline)
            return false;

        platform::sleepMilliseconds (1);
    }

    return true;
}
} // namespace

//==============================================================================
TEST (PlatformSemaphore, ReleasesFromAnotherThreadWakeExactlyThatManyWaits)
{
    // Starts empty, with a maximum far above the five releases below, so none of them is cut off
    // by the limit.
    platform::Semaphore semaphore (0, 999);
    std::atomic<int> taken { 0 };
    std::atomic<bool> stop { false };

    std::vector<std::unique_ptr<platform::Thread>> waiters;

    for (int i = 0; i < 4; ++i)
    {
        waiters.push_back (std::make_unique<platform::Thread>());
        ASSERT_TRUE (waiters.back()->start ([&]
        {
            // The short timeout lets a waiter look at the stop flag again about every 10 ms. A
            // wait without a timeout would leave the threads blocked once the five counts are used
            // up, and the joins at the end would never return.
            while (! stop.load())
                if (semaphore.waitFor (10))
                    ++taken;
        }));
    }

    platform::Thread releaser;
    ASSERT_TRUE (releaser.start ([&] { semaphore.release (2); }));
    releaser.join();
    // Waiting for at least two is enough at this point: a surplus wake-up would still show in the
    // exact count of five at the end.
    ASSERT_TRUE (waitUntil ([&] { return taken.load() >= 2; }));

    // One release of 1 and one of 2 bring the total to five, one more than there are waiters, so
    // at least one thread has to take twice.
    ASSERT_TRUE (releaser.start ([&] { semaphore.release(); semaphore.release (2); }));
    releaser.join();
    ASSERT_TRUE (waitUntil ([&] { return taken.load() >= 5; }));

    stop.store (true);

    for (auto& waiter : waiters)
        waiter->join();

    // Read only after the joins, when no waiter can add to the count or compete for what the
    // semaphore still holds.
    EXPECT_EQ (taken.load(), 5);
    EXPECT_FALSE (semaphore.waitFor (0)) << "no count may be left over";
}

TEST (PlatformSemaphore, WaitForTimesOutWithoutARelease)
{
    platform::Semaphore semaphore (0, 1);
    const double before = platform::millisecondsNow();
    EXPECT_FALSE (semaphore.waitFor (20));
    // Asks only that time has moved on, not that the full 20 ms passed, so a timer that wakes
    // slightly early doesn't fail the test.
    EXPECT_GT (platform::millisecondsNow(), before);
}

TEST (PlatformSemaphore, CountsFromTheInitialValueUpToTheMaximum)
{
    platform::Semaphore semaphore (1, 3);
    // A release past the maximum fills the count up to the limit instead of being refused: 1 + 10
    // ends at 3, so three takes succeed and the fourth fails.
    semaphore.release (10);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (semaphore.waitFor (0)) << "take " << i;

    EXPECT_FALSE (semaphore.waitFor (0));
}

//==============================================================================
TEST (PlatformMutex, KeepsTwoThreadsOutOfTheSameSection)
{
    platform::Mutex mutex;
    std::atomic<bool> inside { false };
    std::atomic<int> overlaps { 0 };
    int counter = 0; // guarded by mutex
    constexpr int rounds = 100000;

    auto body = [&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            platform::ScopedLock lock (mutex);

            // exchange returns the earlier value, so true means the other thread is inside the
            // section at this moment. The flag is atomic so that the detector stays well defined
            // even if the mutex doesn't exclude.
            if (inside.exchange (true))
                ++overlaps;

            ++counter;
            // Cleared while the lock is still held. After the unlock, the other thread could enter
            // and find the flag set without any real overlap.
            inside.store (false);
        }
    };

    platform::Thread first, second;
    ASSERT_TRUE (first.start (body));
    ASSERT_TRUE (second.start (body));
    first.join();
    second.join();

    EXPECT_EQ (overlaps.load(), 0);
    // The counter is a plain int, so increments lost to a missing lock would leave it below
    // 200000.
    EXPECT_EQ (counter, 2 * rounds);
}

TEST (PlatformMutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    platform::Mutex mutex;
    // Starts at -1, which neither 0 nor 1 can be confused with, should the thread body not run.
    std::atomic<int> result { -1 };
    platform::Thread other;

    mutex.lock();
    ASSERT_TRUE (other.start ([&] { result = mutex.tryLock() ? 1 : 0; }));
    // Joining before the unlock makes sure the attempt happened while this thread held the mutex.
    other.join();
    mutex.unlock();
    EXPECT_EQ (result.load(), 0);

    ASSERT_TRUE (other.start ([&]
    {
        result = mutex.tryLock() ? 1 : 0;

        // The thread that took the lock has to give it back, and the mutex must be free again
        // before it is destroyed.
        if (result == 1)
            mutex.unlock();
    }));
    other.join();
    EXPECT_EQ (result.load(), 1);
}

//==============================================================================
TEST (PlatformThread, RunsItsBodyUntilItReturnsAndCanBeStartedAgainAfterJoin)
{
    platform::Thread thread;
    // Holds the body at its first line until the test releases it. Without this the thread could
    // finish before isRunning and the second start are checked.
    platform::Semaphore proceed (0, 1);
    std::atomic<int> runs { 0 };

    EXPECT_FALSE (thread.isRunning());
    thread.join(); // joining a thread that never started does nothing

    auto body = [&]
    {
        proceed.wait();
        ++runs;
    };

    ASSERT_TRUE (thread.start (body));
    EXPECT_TRUE (thread.isRunning());
    EXPECT_FALSE (thread.start (body)) << "a running thread cannot be started twice";

    proceed.release();
    thread.join();
    EXPECT_FALSE (thread.isRunning());
    // One run, not two, shows that the refused start did not execute its body later either.
    EXPECT_EQ (runs.load(), 1);

    ASSERT_TRUE (thread.start (body));
    proceed.release();
    thread.join();
    EXPECT_EQ (runs.load(), 2);
}

//==============================================================================
TEST (PlatformClock, NeverGoesBackAndAdvancesAcrossASleep)
{
    double previous = platform::millisecondsNow();

    for (int i = 0; i < 10000; ++i)
    {
        const double now = platform::millisecondsNow();
        // Equal readings are allowed, because the clock may tick more coarsely than this loop
        // runs.
        ASSERT_GE (now, previous);
        previous = now;
    }

    platform::sleepMilliseconds (5);
    EXPECT_GT (platform::millisecondsNow(), previous);
}

//==============================================================================
TEST (PlatformFiles, OpenAFileWithANonAsciiName)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.isValid());
    // The name mixes an umlaut, a dash, Chinese characters and a music note, which no single
    // legacy Windows code page is likely to cover, so the path has to be handled as Unicode
    // throughout.
    const std::string path = folder.file ("Flügel – 鋼琴 ♪.wav");

    std::FILE* out = platform::openFile (path, "wb");
    ASSERT_NE (out, nullptr);
    ASSERT_GE (std::fputs ("RIFF", out), 0);
    std::fclose (out);

    EXPECT_TRUE (platform::fileExists (path));
    EXPECT_FALSE (platform::isDirectory (path));
    // An empty name yields the folder itself. It is a directory, and fileExists answers false for
    // it, so the two queries don't overlap.
    EXPECT_TRUE (platform::isDirectory (folder.file ("")));
    EXPECT_FALSE (platform::fileExists (folder.file ("")));
    // The same word without its umlaut must not match: the name may not be reduced to similar
    // ASCII letters.
    EXPECT_FALSE (platform::fileExists (folder.file ("Flugel.wav")));
    EXPECT_FALSE (platform::isDirectory (folder.file ("missing")));

    std::FILE* in = platform::openFile (path, "rb");
    ASSERT_NE (in, nullptr);
    // Five zeroed bytes for four read, so the text is terminated for the comparison below.
    char text[5] = {};
    EXPECT_EQ (std::fread (text, 1, 4, in), 4u);
    std::fclose (in);
    EXPECT_STREQ (text, "RIFF");

    EXPECT_EQ (platform::openFile (folder.file ("missing.wav"), "rb"), nullptr);
}

TEST (PlatformFiles, SeekAndTellBeyondFourGibibytes)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.isValid());
    const std::string path = folder.file ("sparse.bin");
    // 5 GiB plus 12345 is 5368721465, beyond 32 bits; cut to 32 bits it would become 1073754169.
    // The shift is done on a 64-bit value because it would overflow an int.
    constexpr std::int64_t farOffset = (std::int64_t (5) << 30) + 12345;

    std::FILE* file = platform::openFile (path, "w+b");
    ASSERT_NE (file, nullptr);
    ASSERT_TRUE (platform::seekFile (file, farOffset, SEEK_SET));
    EXPECT_EQ (platform::tellFile (file), farOffset);
    ASSERT_EQ (std::fputc (0x5A, file), 0x5A);
    EXPECT_EQ (platform::tellFile (file), farOffset + 1);

    ASSERT_TRUE (platform::seekFile (file, 0, SEEK_END));
    EXPECT_EQ (platform::tellFile (file), farOffset + 1);

    // Steps back over the one byte written. The C library also requires a seek between writing and
    // reading on a stream opened for both.
    ASSERT_TRUE (platform::seekFile (file, -1, SEEK_CUR));
    EXPECT_EQ (std::fgetc (file), 0x5A);

    ASSERT_TRUE (platform::seekFile (file, 16, SEEK_SET));
    EXPECT_EQ (std::fgetc (file), 0) << "the hole reads as zeros";
    std::fclose (file);

    // A null stream is reported through the return value: false from the seek, -1 from the tell.
    EXPECT_FALSE (platform::seekFile (nullptr, 0, SEEK_SET));
    EXPECT_EQ (platform::tellFile (nullptr), -1);
}

TEST (PlatformFiles, RaisedLimitHoldsFifteenHundredFilesOpenAtOnce)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.isValid());

    // Start from the common default so that the raise is what makes room.
#if defined(_WIN32)
    const int original = _getmaxstdio();
    ASSERT_EQ (_setmaxstdio (512), 512);
#else
    rlimit original {};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &original), 0);
    // Copies the hard limit along and changes only the soft one, since a process without
    // privileges cannot raise a lowered hard limit again.
    rlimit lowered = original;
    lowered.rlim_cur = 1024;

    // The soft limit can't go above the hard one, so 2048 would be out of reach. This is decided
    // before setrlimit, so a skipped test leaves the process limits as they were.
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 2048)
        GTEST_SKIP() << "the hard limit of this machine is below 2048";

    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &lowered), 0);
#endif
    ASSERT_TRUE (platform::raiseOpenFileLimit (2048));

    std::vector<std::FILE*> files;

    for (int i = 0; i < 1500; ++i)
    {
        std::FILE* file = platform::openFile (folder.file ("f" + std::to_string (i)), "wb");

        // Leaves the loop instead of asserting, so the files already open are still closed and the
        // limit is restored. The count below then reports the failure.
        if (file == nullptr)
            break;

        files.push_back (file);
    }

    EXPECT_EQ (files.size(), 1500u);

    // Closes the files before the old, lower limit comes back into force.
    for (auto* file : files)
        std::fclose (file);

#if defined(_WIN32)
    _setmaxstdio (original);
#else
    setrlimit (RLIMIT_NOFILE, &original);
#endif
}

TEST (PlatformFiles, ModulePathNamesAnExistingFile)
{
    const std::string path = platform::modulePath();
    ASSERT_FALSE (path.empty());
#if defined(_WIN32)
    // At least four characters are needed, or size() - 4 in the extension check would wrap round
    // to a huge position.
    ASSERT_GT (path.size(), 3u);
    EXPECT_EQ (path.substr (1, 2), ":\\") << path;
    EXPECT_EQ (path.substr (path.size() - 4), ".exe") << path;
#else
    EXPECT_EQ (path.front(), '/');
#endif
    EXPECT_TRUE (platform::fileExists (path)) << path;
}

TEST (PlatformFiles, UserProfileFolderIsHome)
{
#if defined(_WIN32)
    const char* home = std::getenv ("USERPROFILE");
#else
    const char* home = std::getenv ("HOME");
#endif
    ASSERT_NE (home, nullptr);
    // The folder has to equal the variable's text exactly, with no separator added. The null check
    // comes first because a std::string can't be built from a null pointer.
    EXPECT_EQ (platform::userProfileFolder(), std::string (home));
    EXPECT_TRUE (platform::isDirectory (platform::userProfileFolder()));
}

#if defined(_WIN32)
TEST (PlatformFiles, DevicesAndPipesAreNeverOpenedAsFiles)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.isValid());

    // A pipe that nobody ever writes to: a reader would wait for ever.
    const std::string pipeName = "\\\\.\\pipe\\vantor-test-" + std::to_string (GetCurrentProcessId());
    // The process ID in the name keeps test runs at the same time apart. The pipe stays open
    // through the loop, so its path leads to a live object while it is tried.
    const HANDLE pipe = CreateNamedPipeA (pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);

    // Covers the pipe, devices by their full and their bare names, a raw volume and a directory.
    // openFile has to return null for each without blocking.
    for (const std::string& path : { pipeName, std::string ("\\\\.\\NUL"), std::string ("NUL"), std::string ("CON"),
                                    std::string ("\\\\.\\C:"), folder.file ("") })
    {
        EXPECT_EQ (platform::openFile (path, "rb"), nullptr) << path;
        EXPECT_FALSE (platform::isRegularFile (path)) << path;
    }

    CloseHandle (pipe);
}
#endif
