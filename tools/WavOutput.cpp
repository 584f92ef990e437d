/*
 * Writes interleaved samples through libsndfile into a file that has no visible name yet, and puts
 * it in place of the destination at the end. The calls run open(), write() for each block, then
 * finish(). The object owns a file descriptor, a libsndfile handle on top of it and, in some
 * cases, a hidden temporary path. Every failure after the file is created leaves them for
 * discard() to release, which also runs from the destructor and at the start of open().
 */
#include "WavOutput.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#if defined(_WIN32)
 #include <io.h>
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <unistd.h>
#endif

namespace
{
    /** A RIFF header counts at most 4 GiB; anything near that is written as RF64. */
    constexpr std::int64_t largestRiffDataBytes = 0xFFFFFFFFLL - 0x100000LL;

    juce::String systemError (int error)
    {
        return juce::String (std::strerror (error));
    }

    // float32 leaves the switch and shares the final return. formatName() and bitsPerSample() are
    // built the same way, and the three must agree, because open() takes the header size estimate
    // from one and the sample encoding from another.
    int subtype (WavOutput::Format format)
    {
        switch (format)
        {
            case WavOutput::Format::int24: return SF_FORMAT_PCM_24;
            case WavOutput::Format::int16: return SF_FORMAT_PCM_16;
            case WavOutput::Format::float32: break;
        }
        return SF_FORMAT_FLOAT;
    }

    /** A hidden name beside the destination that no file has yet: ".NAME.XXXXXX". */
    std::string hiddenSibling (const juce::File& destination)
    {
        // For song.wav this gives .song.wav.XXXXXX. The callers replace exactly the last six
        // characters, so the suffix must keep that length. Staying in the destination's folder
        // keeps the final move inside one file system.
        return destination.getParentDirectory().getChildFile ("." + destination.getFileName() + ".").getFullPathName().toStdString()
               + "XXXXXX";
    }

#if defined(_WIN32)
    // The narrow C runtime calls read paths in the active code page, which cannot hold every file
    // name, so the Windows branches use wide ones.
    std::wstring widePath (const juce::String& path)
    {
        return path.toWideCharPointer();
    }

    juce::String windowsError (DWORD error)
    {
        wchar_t* text = nullptr;
        // The system allocates the text, hence the LocalFree below. When it has no message for the
        // code, text stays null and the number is reported instead.
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                        error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
        const juce::String message = text != nullptr ? juce::String (text).trim() : "error " + juce::String ((int) error);
        LocalFree (text);
        return message;
    }
#endif
} // namespace

bool WavOutput::parseFormat (const juce::String& text, Format& format)
{
    static constexpr std::pair<const char*, Format> names[] = {
        { "f32", Format::float32 }, { "s24", Format::int24 }, { "s16", Format::int16 }
    };

    // The comparison is exact, case included, and format keeps its value when nothing matches.
    for (const auto& [name, value] : names)
        if (text == name)
        {
            format = value;
            return true;
        }

    return false;
}

juce::String WavOutput::formatName (Format format)
{
    switch (format)
    {
        case Format::int24: return "s24";
        case Format::int16: return "s16";
        case Format::float32: break;
    }
    return "f32";
}

// open() divides this by 8 to get bytes per sample.
int WavOutput::bitsPerSample (Format format)
{
    switch (format)
    {
        case Format::int24: return 24;
        case Format::int16: return 16;
        case Format::float32: break;
    }
    return 32;
}

WavOutput::~WavOutput()
{
    discard();
}

// Uses target, which open() therefore sets before its first check.
juce::Result WavOutput::failure (const juce::String& reason) const
{
    return juce::Result::fail (target.getFullPathName() + ": " + reason);
}

// Can be called in any state and more than once, because each resource is reset to its empty value
// after release. It keeps target and frames, so failure() can still name the file afterwards.
void WavOutput::discard()
{
    // The sound file goes first: sf_close may still write through the descriptor, which is closed
    // after it.
    if (sound != nullptr)
        sf_close (sound);
    sound = nullptr;

#if defined(_WIN32)
    if (descriptor >= 0)
        ::_close (descriptor);
    descriptor = -1;

    // Windows does not delete a file that the C runtime holds open, so this follows the close.
    if (temporaryPath.isNotEmpty())
        ::_wunlink (widePath (temporaryPath).c_str());
#else
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;

    // An unnamed file has no path to delete; it disappears when its descriptor is closed.
    if (temporaryPath.isNotEmpty())
        ::unlink (temporaryPath.toRawUTF8());
#endif
    temporaryPath.clear();
}

#if defined(_WIN32)
// Windows has no unnamed files: the render is written under a hidden name beside the destination
// and moved over it when complete.
juce::Result WavOutput::createFile()
{
    juce::Random random;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        std::string path = hiddenSibling (target);
        for (size_t i = path.size() - 6; i < path.size(); ++i)
            path[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)];

        const juce::String name = juce::String::fromUTF8 (path.c_str());
        // _O_EXCL makes the call fail with EEXIST when the name is taken, and that error alone
        // leads to another attempt. _O_BINARY prevents newline translation from altering the
        // samples, and _O_NOINHERIT keeps child processes from holding the file open.
        descriptor = ::_wopen (widePath (name).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
        if (descriptor >= 0)
            temporaryPath = name;
        else if (errno != EEXIST)
            break;
    }

    if (descriptor < 0)
        return failure ("the output folder cannot be written (" + systemError (errno) + ")");

    return juce::Result::ok();
}
#else
juce::Result WavOutput::createFile()
{
    const std::string folder = target.getParentDirectory().getFullPathName().toStdString();
    // O_TMPFILE takes the folder's path and creates a file without an entry in it. O_EXCL must
    // stay out of the flags, since it would forbid the linkat in finish().
    descriptor = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);

    // These errors are the ones that point to missing support for unnamed files. Others, such as a
    // denied permission, would stop the named file too and go straight to the failure below.
    if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        std::string path = hiddenSibling (target);
        // mkostemp writes the chosen name over the six X characters in path, which is why path is
        // read back afterwards.
        descriptor = ::mkostemp (path.data(), O_CLOEXEC);
        if (descriptor >= 0)
        {
            temporaryPath = juce::String::fromUTF8 (path.c_str());
            // mkostemp makes the file private; the render gets the permissions of any new file.
            const mode_t mask = ::umask (0);
            ::umask (mask);
            ::fchmod (descriptor, 0666 & ~mask);
        }
    }

    if (descriptor < 0)
        return failure ("the output folder cannot be written (" + systemError (errno) + ")");

    return juce::Result::ok();
}
#endif

juce::Result WavOutput::open (const juce::File& destinationFile, double sampleRate, int numChannels, Format format,
                              std::int64_t expectedFrames)
{
    // Opening again while a render is unfinished drops that render, including its temporary file.
    discard();
    target = destinationFile;
    channels = numChannels;
    frames = 0;

    if (target.isDirectory())
        return failure ("is a folder");

    // Only a regular file is ever replaced: a symbolic link, a pipe or a device node named as the
    // output is refused rather than written through or swapped for a WAV file.
#if defined(_WIN32)
    if (const DWORD attributes = GetFileAttributesW (widePath (target.getFullPathName()).c_str());
        attributes != INVALID_FILE_ATTRIBUTES)
    {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return failure ("is a symbolic link; name the file itself");
        if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
            return failure ("is not a regular file");
    }
#else
    struct stat status {};
    // lstat describes a link itself, where stat would describe what it points to and S_ISLNK could
    // not match. When it fails, as it does for a destination that does not exist yet, the checks
    // are skipped.
    if (::lstat (target.getFullPathName().toRawUTF8(), &status) == 0)
    {
        if (S_ISLNK (status.st_mode))
            return failure ("is a symbolic link; name the file itself");
        if (! S_ISREG (status.st_mode))
            return failure ("is not a regular file");
    }
#endif
    if (! target.getParentDirectory().isDirectory())
        return failure ("the output folder does not exist");

    if (auto created = createFile(); created.failed())
        return created;

    // The product is computed in 64 bits because expectedFrames comes first. With 32 float
    // channels at 48000 Hz a second takes 6144000 bytes, so RF64 begins after about 699 seconds.
    // The choice is made once, so expectedFrames has to cover everything that will be written.
    const std::int64_t dataBytes = expectedFrames * numChannels * (bitsPerSample (format) / 8);
    const int container = dataBytes > largestRiffDataBytes ? SF_FORMAT_RF64
                          : (format == Format::float32 || numChannels > 2) ? SF_FORMAT_WAVEX
                                                                            : SF_FORMAT_WAV;
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = numChannels;
    info.format = container | subtype (format);

    // SF_FALSE leaves the descriptor open when the sound file is closed. finish() depends on this
    // to flush the data to disk and to link the file after sf_close.
    sound = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);
    if (sound == nullptr)
    {
        // There is no handle to ask, so libsndfile's error for the failed open is read through a
        // null one.
        const juce::String reason (sf_strerror (nullptr));
        discard();
        return failure ("cannot write a WAV file with " + juce::String (numChannels) + " channels at "
                        + juce::String (sampleRate) + " Hz (" + reason + ")");
    }

    // Both settings must be made before the first write. By default libsndfile adds a PEAK chunk,
    // which holds a time stamp, to float files. Without clipping, samples beyond full scale would
    // wrap around in the integer formats.
    sf_command (sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command (sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return juce::Result::ok();
}

juce::Result WavOutput::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (sound == nullptr)
        return failure ("the output is not open");

    // The vector is a member so that later blocks of the same size reuse its memory.
    interleaved.resize ((size_t) numSamples * (size_t) channels);
    for (int channel = 0; channel < channels; ++channel)
    {
        const float* source = buffer.getReadPointer (channel);
        // With two channels, frame 3 of channel 1 goes to index 3 * 2 + 1 = 7. The buffer needs at
        // least as many channels as open() was given.
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) channel] = source[i];
    }

    // The count is in frames, not single samples, and a short one, as on a full disk, is an error.
    // frames then stays as it was.
    if (sf_writef_float (sound, interleaved.data(), numSamples) != numSamples)
        return failure ("writing failed (" + juce::String (sf_strerror (sound)) + ")");

    frames += numSamples;
    return juce::Result::ok();
}

juce::Result WavOutput::finish()
{
    if (sound == nullptr)
        return failure ("the output is not open");

#if defined(_WIN32)
    // Closing completes the header, so it has to come before _commit flushes the file.
    const int closed = sf_close (sound);
    sound = nullptr;
    if (closed != 0 || ::_commit (descriptor) != 0)
    {
        // The reason is read before discard(), whose own system calls could overwrite errno.
        const juce::String reason = closed != 0 ? juce::String (sf_error_number (closed)) : systemError (errno);
        discard();
        return failure ("writing failed (" + reason + ")");
    }

    // A file open through the C runtime cannot be moved: close it first.
    ::_close (descriptor);
    descriptor = -1;

    if (! MoveFileExW (widePath (temporaryPath).c_str(), widePath (target.getFullPathName()).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        const juce::String reason = windowsError (GetLastError());
        discard();
        return failure ("cannot replace the file with the finished render (" + reason + ")");
    }

#else
    // Closing completes the header, so it precedes fsync, which then forces the whole file to disk
    // before the old one is replaced. Clearing sound straight away keeps discard() from closing it
    // twice.
    const int closed = sf_close (sound);
    sound = nullptr;
    if (closed != 0 || ::fsync (descriptor) != 0)
    {
        const juce::String reason = closed != 0 ? juce::String (sf_error_number (closed)) : systemError (errno);
        discard();
        return failure ("writing failed (" + reason + ")");
    }

    // An unnamed file gets a hidden name first: a link cannot replace an existing file, a rename can.
    if (temporaryPath.isEmpty())
    {
        // This entry is a link to the open file. With AT_SYMLINK_FOLLOW, linkat follows it and
        // gives the unnamed file a directory entry, which works only where /proc is mounted.
        const std::string handle = "/proc/self/fd/" + std::to_string (descriptor);
        juce::Random random;
        for (int attempt = 0; attempt < 100 && temporaryPath.isEmpty(); ++attempt)
        {
            std::string path = hiddenSibling (target);
            for (size_t i = path.size() - 6; i < path.size(); ++i)
                path[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)];

            if (::linkat (AT_FDCWD, handle.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporaryPath = juce::String::fromUTF8 (path.c_str());
            else if (errno != EEXIST)
                break;
        }

        if (temporaryPath.isEmpty())
        {
            const juce::String reason = systemError (errno);
            discard();
            return failure ("cannot give the finished render its name (" + reason + ")");
        }
    }

    // Both names are in one folder, so the rename is a single step: other programs see the old
    // file or the complete new one.
    if (::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const juce::String reason = systemError (errno);
        discard();
        return failure ("cannot replace the file with the finished render (" + reason + ")");
    }

#endif
    // The hidden name no longer belongs to this render. Clearing it first limits discard() to
    // closing what is still open.
    temporaryPath.clear();
    discard();
    return juce::Result::ok();
}
