// Writes the demo instrument alone, for the build to install beside the plug-ins so that a host
// opening the plug-in has something to play at once.
//
//   vantor_demo_instrument OUT.kwt

#include "DemoContent.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vantor_demo_instrument OUT.kwt\n");
        return 1;
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto bytes = DemoContent::instrument().bytes();
    if (! output.getParentDirectory().createDirectory() || ! output.replaceWithData (bytes.data(), bytes.size()))
    {
        std::fprintf (stderr, "vantor_demo_instrument: %s: cannot be written\n", output.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
