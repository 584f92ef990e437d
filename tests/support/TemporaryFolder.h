#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

/** A uniquely named folder under the system's temporary folder, removed with everything in it
    when the object goes away. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::random_device device;
        const auto base = std::filesystem::temp_directory_path();

        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt)
        {
            auto candidate = base / ("vantor-test-" + std::to_string (device()));
            std::error_code error;

            if (std::filesystem::create_directory (candidate, error))
                folder = candidate;
        }
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;

        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    bool isValid() const { return ! folder.empty(); }

    /** The UTF-8 path of a file or folder inside this one. */
    std::string file (const std::string& name) const
    {
        const auto full = (folder / std::u8string (name.begin(), name.end())).u8string();
        return std::string (full.begin(), full.end());
    }

    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};
