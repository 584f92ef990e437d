// The platform layer on 64-bit Windows, the system the plug-in ships for.

#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/ModulePath.h"
#include "platform/Mutex.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <io.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <shlobj.h>

#if defined(_MSC_VER)
 #pragma comment(lib, "winmm.lib")
 #pragma comment(lib, "shell32.lib")
#endif

namespace platform
{
namespace
{
    std::wstring toWide (const std::string& utf8)
    {
        if (utf8.empty())
            return {};

        const int length = MultiByteToWideChar (CP_UTF8, 0, utf8.data(), static_cast<int> (utf8.size()), nullptr, 0);

        if (length <= 0)
            return {};

        std::wstring wide (static_cast<size_t> (length), L'\0');
        MultiByteToWideChar (CP_UTF8, 0, utf8.data(), static_cast<int> (utf8.size()), wide.data(), length);
        return wide;
    }

    std::string toUtf8 (const wchar_t* wide)
    {
        const int length = WideCharToMultiByte (CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);

        if (length <= 1)
            return {};

        std::string utf8 (static_cast<size_t> (length), '\0');
        WideCharToMultiByte (CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
        utf8.resize (static_cast<size_t> (length - 1));
        return utf8;
    }

    // GetModuleFileNameA answers in the ANSI code page; the rest of the system works in UTF-8.
    std::string ansiToUtf8 (const char* ansi)
    {
        const int length = MultiByteToWideChar (CP_ACP, 0, ansi, -1, nullptr, 0);

        if (length <= 1)
            return {};

        std::wstring wide (static_cast<size_t> (length), L'\0');
        MultiByteToWideChar (CP_ACP, 0, ansi, -1, wide.data(), length);
        return toUtf8 (wide.c_str());
    }
} // namespace

//==============================================================================
// timeGetTime wraps every 49.7 days. The last reading and the number of wraps live in one 64-bit
// word, updated with compare-and-swap so that any thread may ask. A reading slightly older than
// the stored one (another thread read the clock a moment later and stored first) is not a wrap:
// only a backward step of more than half the range counts as one.
double millisecondsNow()
{
    static std::atomic<std::uint64_t> state { 0 };

    const std::uint32_t reading = timeGetTime();
    std::uint64_t previous = state.load();

    for (;;)
    {
        const auto last = static_cast<std::uint32_t> (previous);
        std::uint64_t wraps = previous >> 32;

        if (previous != 0 && reading < last && last - reading > 0x80000000u)
            ++wraps;
        else if (previous != 0 && reading < last)
            return static_cast<double> ((wraps << 32) | last);

        const std::uint64_t next = (wraps << 32) | reading;

        if (state.compare_exchange_weak (previous, next))
            return static_cast<double> (next);
    }
}

void sleepMilliseconds (int milliseconds)
{
    if (milliseconds > 0)
        Sleep (static_cast<DWORD> (milliseconds));
}

//==============================================================================
struct Mutex::Impl
{
    HANDLE handle = nullptr;
};

Mutex::Mutex() : impl (std::make_unique<Impl>())
{
    impl->handle = CreateMutexA (nullptr, FALSE, nullptr);
}

Mutex::~Mutex()
{
    if (impl->handle != nullptr)
        CloseHandle (impl->handle);
}

void Mutex::lock()
{
    WaitForSingleObject (impl->handle, INFINITE);
}

void Mutex::unlock()
{
    ReleaseMutex (impl->handle);
}

bool Mutex::tryLock()
{
    return WaitForSingleObject (impl->handle, 0) == WAIT_OBJECT_0;
}

//==============================================================================
struct Semaphore::Impl
{
    HANDLE handle = nullptr;
};

Semaphore::Semaphore (int initialCount, int maximumCount) : impl (std::make_unique<Impl>())
{
    const LONG maximum = maximumCount > 0 ? maximumCount : 1;
    const LONG initial = initialCount < 0 ? 0 : (initialCount > maximum ? maximum : initialCount);
    impl->handle = CreateSemaphoreA (nullptr, initial, maximum, nullptr);
}

Semaphore::~Semaphore()
{
    if (impl->handle != nullptr)
        CloseHandle (impl->handle);
}

// ReleaseSemaphore refuses the whole count when it would pass the maximum; releasing one at a
// time fills the semaphore up to its maximum instead.
void Semaphore::release (int count)
{
    for (int i = 0; i < count; ++i)
        if (! ReleaseSemaphore (impl->handle, 1, nullptr))
            return;
}

void Semaphore::wait()
{
    WaitForSingleObject (impl->handle, INFINITE);
}

bool Semaphore::waitFor (int timeoutMs)
{
    return WaitForSingleObject (impl->handle, static_cast<DWORD> (timeoutMs > 0 ? timeoutMs : 0)) == WAIT_OBJECT_0;
}

//==============================================================================
struct Thread::Impl
{
    HANDLE handle = nullptr;             // written and read by the owner's thread only
    std::atomic<bool> running { false }; // set by start(), cleared by the thread when its body returns
    std::function<void()> body;

    static DWORD WINAPI entry (LPVOID context)
    {
        auto* self = static_cast<Impl*> (context);
        self->body();
        self->running.store (false);
        return 0;
    }
};

Thread::Thread() : impl (std::make_unique<Impl>())
{
}

Thread::~Thread()
{
    join();
}

bool Thread::start (std::function<void()> body)
{
    if (impl->running.load() || ! body)
        return false;

    join();

    impl->body = std::move (body);
    impl->running.store (true);
    impl->handle = CreateThread (nullptr, 0, &Impl::entry, impl.get(), 0, nullptr);

    if (impl->handle == nullptr)
    {
        impl->running.store (false);
        impl->body = nullptr;
        return false;
    }

    return true;
}

void Thread::join()
{
    if (impl->handle == nullptr)
        return;

    WaitForSingleObject (impl->handle, INFINITE);
    CloseHandle (impl->handle);
    impl->handle = nullptr;
    impl->body = nullptr;
}

bool Thread::isRunning() const
{
    return impl->running.load();
}

ThreadPriority raiseCurrentThreadPriority()
{
    // The top of the dynamic range of the process's priority class; the realtime class is left
    // to the host's own audio threads.
    if (SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0)
        return ThreadPriority::highestNormal;

    return ThreadPriority::normal;
}

//==============================================================================
std::FILE* openFile (const std::string& utf8Path, const char* mode)
{
    if (utf8Path.empty() || mode == nullptr)
        return nullptr;

    const std::wstring widePath = toWide (utf8Path);
    const std::wstring wideMode = toWide (mode);

    if (widePath.empty() || wideMode.empty())
        return nullptr;

    // Pipes and devices live in the device namespace; a read from them may wait forever.
    if (widePath.rfind (L"\\\\.\\", 0) == 0)
        return nullptr;

    const DWORD attributes = GetFileAttributesW (widePath.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;

    if ((exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) || (! exists && mode[0] == 'r'))
        return nullptr;

    std::FILE* file = _wfopen (widePath.c_str(), wideMode.c_str());
    if (file == nullptr)
        return nullptr;

    // Reserved names (CON, NUL, COM1 ...) open devices wherever they stand: keep disk files only.
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType (handle) != FILE_TYPE_DISK)
    {
        std::fclose (file);
        return nullptr;
    }

    return file;
}

bool seekFile (std::FILE* file, std::int64_t offset, int origin)
{
    return file != nullptr && _fseeki64 (file, offset, origin) == 0;
}

std::int64_t tellFile (std::FILE* file)
{
    return file != nullptr ? _ftelli64 (file) : -1;
}

bool raiseOpenFileLimit (int count)
{
    return count > 0 && _setmaxstdio (count) != -1;
}

bool fileExists (const std::string& utf8Path)
{
    const std::wstring widePath = toWide (utf8Path);

    if (widePath.empty())
        return false;

    const DWORD attributes = GetFileAttributesW (widePath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory (const std::string& utf8Path)
{
    const std::wstring widePath = toWide (utf8Path);

    if (widePath.empty())
        return false;

    const DWORD attributes = GetFileAttributesW (widePath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isRegularFile (const std::string& utf8Path)
{
    const std::wstring widePath = toWide (utf8Path);

    if (widePath.empty() || widePath.rfind (L"\\\\.\\", 0) == 0)
        return false;

    const DWORD attributes = GetFileAttributesW (widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;

    // Reserved names (CON, NUL, COM1 ...) pass for files by their attributes: ask what opens. An
    // open without access rights reads nothing and never waits.
    const HANDLE handle = CreateFileW (widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    const bool disk = GetFileType (handle) == FILE_TYPE_DISK;
    CloseHandle (handle);
    return disk;
}

std::string userProfileFolder()
{
    wchar_t folder[MAX_PATH] = {};

    if (! SHGetSpecialFolderPathW (nullptr, folder, CSIDL_PROFILE, FALSE))
        return {};

    std::string utf8 = toUtf8 (folder);

    while (utf8.size() > 3 && (utf8.back() == '\\' || utf8.back() == '/'))
        utf8.pop_back();

    return utf8;
}

//==============================================================================
namespace
{
    // Any address inside this binary serves to find it; this function's own is the simplest.
    void addressInsideThisModule() {}
} // namespace

std::string modulePath()
{
    HMODULE module = nullptr;

    if (! GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR> (&addressInsideThisModule), &module))
        return {};

    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA (module, path, MAX_PATH);

    if (length == 0 || length >= MAX_PATH)
        return {};

    return ansiToUtf8 (path);
}
} // namespace platform
