#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

/** A field of a Linux /proc file given in kB (/proc/self/status, /proc/meminfo), in bytes; 0
    when the file or the field is missing. */
inline std::int64_t procMemoryBytes (const char* file, const char* field)
{
    std::ifstream status (file);
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atoll (line.c_str() + key.size()) * 1024;
    return 0;
}
