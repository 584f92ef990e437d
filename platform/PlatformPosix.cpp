// The platform layer on POSIX systems (Linux, used for development and the test suite).

#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/ModulePath.h"
#include "platform/Mutex.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// seekFile() narrows its 64-bit offset to off_t, which would cut positions past 2 GiB if off_t had
// 32 bits.
static_assert (sizeof (off_t) == 8, "file positions must be 64-bit");

namespace platform
{
//==============================================================================
double millisecondsNow()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    // 12 s and 345000000 ns give 12345.0. The monotonic clock does not jump when the wall clock is
    // set.
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
}

void sleepMilliseconds (int milliseconds)
{
    if (milliseconds <= 0)
        return;

    // tv_nsec has to stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining { milliseconds / 1000, static_cast<long> (milliseconds % 1000) * 1000000L };

    // An interrupted nanosleep writes the time left back into the same struct, so each retry
    // sleeps only the rest.
    while (nanosleep (&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

//==============================================================================
struct Mutex::Impl
{
    pthread_mutex_t mutex;
};

Mutex::Mutex() : impl (std::make_unique<Impl>())
{
    // Default attributes give a non-recursive mutex: a thread that locks it twice must not expect
    // to get through.
    pthread_mutex_init (&impl->mutex, nullptr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy (&impl->mutex);
}

void Mutex::lock()
{
    pthread_mutex_lock (&impl->mutex);
}

void Mutex::unlock()
{
    pthread_mutex_unlock (&impl->mutex);
}

bool Mutex::tryLock()
{
    // Does not wait; it also gives false when the calling thread itself holds the mutex.
    return pthread_mutex_trylock (&impl->mutex) == 0;
}

//==============================================================================
// An unnamed POSIX semaphore: sem_post takes no lock, so release() is safe on the audio thread.
// POSIX semaphores have no maximum; release() stops adding once the current value reaches it.
// Two threads releasing at the same moment may each see room for the same last count, so the
// maximum is a bound on runaway wake-ups rather than an exact ceiling.
struct Semaphore::Impl
{
    sem_t semaphore;
    int maximumCount;
};

Semaphore::Semaphore (int initialCount, int maximumCount) : impl (std::make_unique<Impl>())
{
    // A maximum below 1 becomes 1, and the initial count is fitted into 0 .. maximum: (5, 3)
    // starts at 3, (-1, 0) starts at 0 with a maximum of 1.
    impl->maximumCount = maximumCount > 0 ? maximumCount : 1;
    const int initial = initialCount < 0 ? 0 : (initialCount > impl->maximumCount ? impl->maximumCount : initialCount);
    // The 0 keeps the semaphore private to the threads of this process.
    sem_init (&impl->semaphore, 0, static_cast<unsigned int> (initial));
}

Semaphore::~Semaphore()
{
    sem_destroy (&impl->semaphore);
}

void Semaphore::release (int count)
{
    for (int i = 0; i < count; ++i)
    {
        int value = 0;

        // Checked before each post, so the surplus is dropped: with a maximum of 3 and a value of
        // 2, release (4) posts once and returns.
        if (sem_getvalue (&impl->semaphore, &value) != 0 || value >= impl->maximumCount)
            return;

        sem_post (&impl->semaphore);
    }
}

void Semaphore::wait()
{
    // A signal handler can interrupt the wait without a count being taken, so EINTR means waiting
    // again.
    while (sem_wait (&impl->semaphore) != 0 && errno == EINTR)
    {
    }
}

bool Semaphore::waitFor (int timeoutMs)
{
    // Zero or a negative timeout only polls: it takes a count if one is there and otherwise
    // returns false at once.
    if (timeoutMs <= 0)
    {
        while (sem_trywait (&impl->semaphore) != 0)
            if (errno != EINTR)
                return false;

        return true;
    }

    timespec deadline {};
    // The deadline is absolute, so retries after a signal do not lengthen the wait; it must use
    // the same clock as sem_clockwait below.
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long> (timeoutMs % 1000) * 1000000L;

    // Both parts are below one second, so a single carry is enough: 900 ms + 250 ms gives
    // 1150000000 ns, which becomes 1 s and 150000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    while (sem_clockwait (&impl->semaphore, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return false;

    return true;
}

//==============================================================================
struct Thread::Impl
{
    // The new thread gets a pointer to this Impl, so it has to stay in place until the thread is
    // joined.
    pthread_t thread {};
    bool joinable = false;          // written and read by the owner's thread only
    std::atomic<bool> running { false }; // set by start(), cleared by the thread when its body returns
    std::function<void()> body;

    static void* entry (void* context)
    {
        auto* self = static_cast<Impl*> (context);
        self->body();
        // Cleared before the thread has quite ended, so a false isRunning() does not replace
        // join().
        self->running.store (false);
        return nullptr;
    }
};

Thread::Thread() : impl (std::make_unique<Impl>())
{
}

Thread::~Thread()
{
    // Waits for the body to return but does not ask it to; an owner whose body loops has to signal
    // it first.
    join();
}

bool Thread::start (std::function<void()> body)
{
    // An empty function is refused because calling it on the new thread would throw.
    if (impl->running.load() || ! body)
        return false;

    // A body that has returned still leaves its thread to be joined; overwriting the handle
    // without this would leak it.
    join();

    impl->body = std::move (body);
    // Set before the thread exists: a short body could otherwise finish and clear the flag first,
    // and a late store would leave it true for good.
    impl->running.store (true);

    if (pthread_create (&impl->thread, nullptr, &Impl::entry, impl.get()) != 0)
    {
        // Undone so that a later start() can try again.
        impl->running.store (false);
        impl->body = nullptr;
        return false;
    }

    impl->joinable = true;
    return true;
}

void Thread::join()
{
    // Makes repeated calls harmless, as a thread may be joined only once.
    if (! impl->joinable)
        return;

    pthread_join (impl->thread, nullptr);
    impl->joinable = false;
    // Released only after the join, since the thread runs this very object; its captures are
    // destroyed on the joining thread.
    impl->body = nullptr;
}

bool Thread::isRunning() const
{
    return impl->running.load();
}

ThreadPriority raiseCurrentThreadPriority()
{
    // Round-robin realtime, low in its range: audio threads usually run far above it.
    sched_param realtime {};
    // The lowest round-robin priority is 1 on Linux, which makes this 10. The call fails without
    // the needed privilege, and the nice value is tried next.
    realtime.sched_priority = sched_get_priority_min (SCHED_RR) + 9;
    if (pthread_setschedparam (pthread_self(), SCHED_RR, &realtime) == 0)
        return ThreadPriority::realtime;

    // Otherwise the lowest nice value this thread may take (Linux sets nice per thread).
    const auto self = (id_t) gettid();
    // getpriority may return -1 as a valid nice value, so only errno, cleared beforehand, tells a
    // failure.
    errno = 0;
    const int current = getpriority (PRIO_PROCESS, self);
    if (errno != 0)
        return ThreadPriority::normal;

    // Goes from the strongest value upwards and stops at the first one granted, below the current
    // value only, so priority is not lowered. With a current value of 0 and a floor of -10, ten
    // attempts fail and -10 succeeds.
    for (int nice = -20; nice < current; ++nice)
        if (setpriority (PRIO_PROCESS, self, nice) == 0)
            return ThreadPriority::highestNormal;

    return ThreadPriority::normal;
}

//==============================================================================
std::FILE* openFile (const std::string& utf8Path, const char* mode)
{
    if (utf8Path.empty() || mode == nullptr)
        return nullptr;

    // The flags fopen would use, plus O_NONBLOCK: opening a FIFO would otherwise wait for its
    // other end, forever if nobody comes.
    const bool update = std::strchr (mode, '+') != nullptr;
    // O_CLOEXEC keeps the descriptor from programs the process starts, and O_NOCTTY keeps a
    // terminal from becoming its controlling one.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

    // Only the first letter and a '+' choose the flags; a 'b' makes no difference on POSIX.
    switch (mode[0])
    {
        case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
        case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return nullptr;
    }

    const int descriptor = ::open (utf8Path.c_str(), flags, 0666);
    if (descriptor < 0)
        return nullptr;

    struct stat info {};
    // The current flags are read so that only O_NONBLOCK is removed below and the others, such as
    // O_APPEND, stay.
    const int blocking = fcntl (descriptor, F_GETFL);

    // The type is taken from the open descriptor, not the path, so it describes the file actually
    // opened.
    if (fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || blocking == -1
        || fcntl (descriptor, F_SETFL, blocking & ~O_NONBLOCK) == -1)
    {
        ::close (descriptor);
        return nullptr;
    }

    // On success the stream owns the descriptor and fclose closes both; on failure it is still
    // ours to close.
    std::FILE* file = fdopen (descriptor, mode);
    if (file == nullptr)
        ::close (descriptor);

    return file;
}

bool seekFile (std::FILE* file, std::int64_t offset, int origin)
{
    return file != nullptr && fseeko (file, static_cast<off_t> (offset), origin) == 0;
}

std::int64_t tellFile (std::FILE* file)
{
    // -1 stands for a null file as well as for a failed ftello.
    return file != nullptr ? static_cast<std::int64_t> (ftello (file)) : -1;
}

bool raiseOpenFileLimit (int count)
{
    rlimit limit {};

    if (count <= 0 || getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return false;

    const auto wanted = static_cast<rlim_t> (count);

    // Only the soft limit is raised, up to the hard one. With 1024 soft and 4096 hard, 2048 is
    // granted and 8192 gives false with nothing changed; 512 succeeds without a change.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted)
    {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            return false;

        limit.rlim_cur = wanted;

        if (setrlimit (RLIMIT_NOFILE, &limit) != 0)
            return false;
    }

    return true;
}

bool fileExists (const std::string& utf8Path)
{
    struct stat info {};
    // stat follows links, so a dangling link does not exist here, while a pipe or device does,
    // unlike in isRegularFile().
    return ! utf8Path.empty() && stat (utf8Path.c_str(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

bool isDirectory (const std::string& utf8Path)
{
    struct stat info {};
    return ! utf8Path.empty() && stat (utf8Path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool isRegularFile (const std::string& utf8Path)
{
    struct stat info {};
    return ! utf8Path.empty() && stat (utf8Path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::string userProfileFolder()
{
    std::string folder;

    // An empty HOME counts as unset and leads to the user database.
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] != 0)
    {
        folder = home;
    }
    else
    {
        const long suggested = sysconf (_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no size, and 16384 bytes are used then.
        std::string buffer (suggested > 0 ? static_cast<size_t> (suggested) : 16384, '\0');
        passwd entry {};
        passwd* found = nullptr;

        // A missing user returns 0 with found left null, so both are tested. pw_dir points into
        // buffer and has to be copied before that goes.
        if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
            && found->pw_dir != nullptr)
            folder = found->pw_dir;
    }

    // "/home/user//" becomes "/home/user", while the root "/" is kept by the size test.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    return folder;
}

//==============================================================================
namespace
{
    // Any address inside this binary serves to find it; this function's own is the simplest.
    void addressInsideThisModule() {}

    std::string absolutePath (const char* path)
    {
        char resolved[PATH_MAX];
        // realpath gives an absolute path with links resolved; a path that does not resolve gives
        // an empty string.
        return realpath (path, resolved) != nullptr ? std::string (resolved) : std::string();
    }
} // namespace

std::string modulePath()
{
    Dl_info info {};
    link_map* map = nullptr;

    // Looks up the loaded object around the address and its link map, which tells a shared library
    // from the main executable. Here 0 means failure, unlike most calls above.
    if (dladdr1 (reinterpret_cast<void*> (&addressInsideThisModule), &info, reinterpret_cast<void**> (&map),
                 RTLD_DL_LINKMAP)
        == 0)
        return {};

    // The main executable's link map carries an empty name; the kernel knows its path.
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == 0))
        return absolutePath ("/proc/self/exe");

    return info.dli_fname != nullptr ? absolutePath (info.dli_fname) : std::string();
}
} // namespace platform
