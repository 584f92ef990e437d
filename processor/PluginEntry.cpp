// The factory through which the framework's plug-in wrappers create a processor. Compiled into
// each plug-in build, which supplies its own name and vendor.

#include "processor/CDUN.h"
#include "platform/FileIO.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    platform::raiseOpenFileLimit (2048);
    return new CDUN ({ JucePlugin_Name, JucePlugin_Manufacturer });
}
