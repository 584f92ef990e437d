#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
 #include <windows.h>
#endif

// Every test process runs with a private HOME so that nothing touches the real user's settings.
int main (int argc, char** argv)
{
#if defined(_WIN32)
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-home-").string()
                          + std::to_string (GetCurrentProcessId());
    std::error_code error;
    std::filesystem::remove_all (pattern, error);
    if (! std::filesystem::create_directories (pattern, error))
        return 2;

    _putenv_s ("HOME", pattern.c_str());
    // The settings file follows %APPDATA% on Windows (and so do the programs the tests start).
    SetEnvironmentVariableA ("APPDATA", (pattern + "\\AppData").c_str());
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-home-XXXXXX").string();
    if (mkdtemp (pattern.data()) == nullptr)
        return 2;

    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
#endif

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (pattern, ignored);
    return result;
}
