#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform
{
/** Opens a C stream from a UTF-8 path (converted to UTF-16 on Windows). Only regular files are
    opened, and the open itself never waits: a named pipe, a device or a folder gives null at once,
    as does any other failure. Any thread. */
std::FILE* openFile (const std::string& utf8Path, const char* mode);

/** 64-bit seek and tell; origin is SEEK_SET, SEEK_CUR or SEEK_END. */
bool seekFile (std::FILE* file, std::int64_t offset, int origin);
std::int64_t tellFile (std::FILE* file);

/** Raises the number of C streams the process may hold open at once. */
bool raiseOpenFileLimit (int count);

/** True when the path names an existing file that is not a folder. */
bool fileExists (const std::string& utf8Path);
bool isDirectory (const std::string& utf8Path);

/** True when the path names a regular file (links followed): not a folder, pipe or device. */
bool isRegularFile (const std::string& utf8Path);

/** The user's profile (home) folder, UTF-8, without a trailing separator. */
std::string userProfileFolder();

/** The native path separator. */
constexpr char pathSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif
} // namespace platform
