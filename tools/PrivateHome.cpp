#include "PrivateHome.h"

#include "processor/CDUN.h"

#include <cstdlib>
#include <string>

#if defined(_WIN32)
 #include <windows.h>
#endif

namespace
{
    void setHome (const char* value)
    {
#if defined(_WIN32)
        _putenv_s ("HOME", value != nullptr ? value : "");
#else
        if (value != nullptr)
            setenv ("HOME", value, 1);
        else
            unsetenv ("HOME");
#endif
    }

    /** Creates a new folder from a pattern ending in XXXXXX; false when none could be made. */
    bool makeUniqueFolder (std::string& pattern)
    {
#if defined(_WIN32)
        // Creating the folder is the test that no other process took the name: programs started
        // at the same moment must never share one.
        const juce::String stem = juce::String::fromUTF8 (pattern.substr (0, pattern.size() - 6).c_str());
        juce::Random random;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const juce::String candidate = stem + juce::String::toHexString (random.nextInt (0x1000000)).paddedLeft ('0', 6);
            if (CreateDirectoryW (candidate.toWideCharPointer(), nullptr))
            {
                pattern = candidate.toStdString();
                return true;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        return false;
#else
        return mkdtemp (pattern.data()) != nullptr;
#endif
    }
} // namespace

PrivateHome::~PrivateHome()
{
    if (folder == juce::File())
        return;

    setHome (hadHome ? original.toRawUTF8() : nullptr);
#if defined(_WIN32)
    SetEnvironmentVariableW (L"APPDATA", originalAppData.isNotEmpty() ? originalAppData.toWideCharPointer() : nullptr);
#endif

    folder.deleteRecursively();
}

juce::Result PrivateHome::create()
{
    const char* home = std::getenv ("HOME");
    hadHome = home != nullptr;
    original = hadHome ? juce::String::fromUTF8 (home) : juce::String();

    std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("vantor-home-XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (! makeUniqueFolder (pattern))
        return juce::Result::fail (juce::String (pattern) + ": cannot create a private settings folder");

    folder = juce::File (pattern);
    setHome (pattern.c_str());
#if defined(_WIN32)
    // The settings file follows %APPDATA% (see CDUN::applicationDataFolder), in this program and
    // in a plug-in it hosts, which has a C runtime of its own: set in the process environment.
    originalAppData = juce::SystemStats::getEnvironmentVariable ("APPDATA", {});
    SetEnvironmentVariableW (L"APPDATA", folder.getChildFile ("AppData").getFullPathName().toWideCharPointer());
#endif
    return juce::Result::ok();
}

juce::Result PrivateHome::rememberSampleFolder (const juce::File& samplesFolder) const
{
    juce::PropertiesFile settings (CDUN::settingsFile(), CDUN::settingsOptions());
    settings.setValue ("missing folder", samplesFolder.getFullPathName());

    if (! settings.save())
        return juce::Result::fail (CDUN::settingsFile().getFullPathName() + ": cannot write the private settings file");

    return juce::Result::ok();
}
