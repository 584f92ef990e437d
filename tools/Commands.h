#pragma once

#include "CommandLine.h"

#include <atomic>

/** The commands of `vantor`. Each returns the process's exit code: 0 on success, 1 after printing
    one line that names the file concerned and the reason. */
class Commands
{
public:
    /** Where the build put the plug-ins and the identity they were built with. */
    struct Build
    {
        juce::String vst3Path;
        juce::String pluginName;
        juce::String vendorName;
    };

    explicit Commands (Build build) : built (std::move (build)) {}

    int render (const CommandLine::Render& options);
    int info (const CommandLine::Info& options);
    int demo (const CommandLine::Demo& options);
    int import (const InstrumentImport::Options& options);
    int snapshot (const CommandLine::Snapshot& options);

    /** Set from a signal handler: a running render stops and leaves no file behind. */
    static std::atomic<bool> interrupted;

private:
    /** The built VST3 bundle, or the one installed in the user's ~/.vst3, in PREFIX/lib/vst3 beside
        PREFIX/bin/vantor, or (on Windows) where Windows hosts look and beside the program. */
    juce::File findVst3 (const juce::String& home) const;

    Build built;
};
