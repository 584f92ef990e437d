#include "PrivateHome.h"

#include "processor/CDUN.h"

#include <cstdlib>
#include <string>

PrivateHome::~PrivateHome()
{
    if (folder == juce::File())
        return;

    if (hadHome)
        setenv ("HOME", original.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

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
    if (mkdtemp (pattern.data()) == nullptr)
        return juce::Result::fail (juce::String (pattern) + ": cannot create a private settings folder");

    folder = juce::File (pattern);
    setenv ("HOME", pattern.c_str(), 1);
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
