// vantor: plays MIDI files through the player without a host, describes instrument files, makes a
// demo, and imports SFZ instruments and SoundFont banks.

#include "CommandLine.h"
#include "Commands.h"
#include "MessageLoop.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <shellapi.h>
#endif

#ifndef VANTOR_VST3_PATH
 #error "VANTOR_VST3_PATH must name the VST3 bundle the build makes"
#endif

namespace
{
    extern "C" void stopRendering (int)
    {
        Commands::interrupted = true;
        messageLoopStopRequested = true;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
#if defined(_WIN32)
    // argv holds the arguments in the ANSI code page, which cannot spell every file name: take
    // them from the wide command line instead.
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW (GetCommandLineW(), &count); wide != nullptr)
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (wide[i]));
        LocalFree (wide);
    }
    juce::ignoreUnused (argc, argv);
#else
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
#endif

    CommandLine commandLine;
    if (auto parsed = CommandLine::parse (arguments, juce::File::getCurrentWorkingDirectory(), commandLine); parsed.failed())
    {
        std::fprintf (stderr, "vantor: %s (vantor --help lists the commands)\n", parsed.getErrorMessage().toRawUTF8());
        return 1;
    }

    std::signal (SIGINT, stopRendering);
    std::signal (SIGTERM, stopRendering);

    Commands commands ({ VANTOR_VST3_PATH, VANTOR_PLUGIN_NAME, VANTOR_VENDOR_NAME });

    switch (commandLine.command)
    {
        case CommandLine::Command::render: return commands.render (commandLine.render);
        case CommandLine::Command::info:   return commands.info (commandLine.info);
        case CommandLine::Command::demo:   return commands.demo (commandLine.demo);
        case CommandLine::Command::snapshot: return commands.snapshot (commandLine.snapshot);
        case CommandLine::Command::import: return commands.import (commandLine.import);
        case CommandLine::Command::help:   break;
    }

    std::fputs (CommandLine::usage().toRawUTF8(), stdout);
    return 0;
}
