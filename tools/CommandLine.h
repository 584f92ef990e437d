#pragma once

#include "WavOutput.h"

#include "importer/InstrumentImport.h"

#include <juce_core/juce_core.h>

/** The command line of `vantor`: one command and its options. Paths are made absolute against
    the working folder while parsing. Options take their value as the next argument or after "=". */
class CommandLine
{
public:
    enum class Command { help, render, info, demo, import, snapshot };

    struct Render
    {
        juce::File instrument;
        juce::File song;
        juce::File output;
        double sampleRate = 48000.0;
        int blockSize = 512;
        bool allBuses = false;
        WavOutput::Format format = WavOutput::Format::float32;
        double tailSeconds = 2.0;
        juce::File samplesFolder;
        juce::File plugin;
        /** A state block to start from (--state); it names the instrument unless one is given. */
        juce::File state;
        /** Where the state the render played is written (--save-state). */
        juce::File saveState;
        /** Host parameter settings "NAME=VALUE" (--set), applied in order after the state. */
        juce::StringArray parameterSettings;
    };

    struct Info
    {
        juce::File instrument;
        bool json = false;
    };

    struct Snapshot
    {
        juce::File instrument;
        juce::File output;
        int scale = 1;
    };

    struct Demo
    {
        juce::File output;
        juce::File plugin;
    };

    /** The failure says what is wrong with the arguments in one line. */
    static juce::Result parse (const juce::StringArray& arguments, const juce::File& workingFolder, CommandLine& result);

    static juce::String usage();

    Command command = Command::help;
    Render render;
    Info info;
    Demo demo;
    Snapshot snapshot;
    InstrumentImport::Options import;

    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 384000.0;
    static constexpr int maximumBlockSize = 8192;
    static constexpr double maximumTailSeconds = 3600.0;
};
