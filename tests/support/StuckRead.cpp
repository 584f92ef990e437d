// Preloaded into `vantor` by the tool's tests (LD_PRELOAD): every fread from the file named by
// VANTOR_STUCK_READ_PATH never returns, as a read from a dead network share or a failing disk.
// Before it blocks, the read creates the file named by VANTOR_STUCK_READ_MARKER, so that a test
// knows the load is stuck without guessing how long to wait.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    using Fread = std::size_t (*) (void*, std::size_t, std::size_t, std::FILE*);

    bool readsTheStuckFile (std::FILE* stream)
    {
        const char* stuckPath = std::getenv ("VANTOR_STUCK_READ_PATH");
        if (stuckPath == nullptr)
            return false;

        char link[64];
        char path[PATH_MAX];
        std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fileno (stream));
        const ssize_t length = readlink (link, path, sizeof (path) - 1);
        if (length <= 0)
            return false;
        path[length] = '\0';
        return std::strcmp (path, stuckPath) == 0;
    }
} // namespace

extern "C" std::size_t fread (void* destination, std::size_t size, std::size_t count, std::FILE* stream)
{
    static const auto next = reinterpret_cast<Fread> (dlsym (RTLD_NEXT, "fread"));

    if (readsTheStuckFile (stream))
    {
        if (const char* marker = std::getenv ("VANTOR_STUCK_READ_MARKER"))
            close (open (marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        for (;;)
            pause();
    }

    return next (destination, size, count, stream);
}
