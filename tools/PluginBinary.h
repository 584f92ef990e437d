#pragma once

#include <juce_core/juce_core.h>

/** The file the framework's VST3 host should open for a VST3 plug-in. On Windows that host (in
    this framework version) loads only the module file, not the bundle folder that holds it, so a
    bundle is resolved to its 64-bit Windows module, Contents/x86_64-win/NAME.vst3. Elsewhere,
    and for anything that is not a bundle folder, the path itself. */
inline juce::String vst3FileToOpen (const juce::File& plugin)
{
#if defined(_WIN32)
    if (plugin.isDirectory())
        if (const auto module = plugin.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (plugin.getFileName());
            module.existsAsFile())
            return module.getFullPathName();
#endif
    return plugin.getFullPathName();
}
