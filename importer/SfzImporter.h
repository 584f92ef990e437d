#pragma once

#include "ImportWarnings.h"
#include "SampleLibrary.h"
#include "SfzParser.h"

#include "authoring/InstrumentWriter.h"

/** Maps an SFZ instrument onto groups and zones.

    Regions become zones. Regions sound in the same group when they come from the same <group>
    header and agree on what the group decides: note-on or release trigger (with rt_decay), key
    switch (sw_last), controller condition (loccN/hiccN), zone selection (seq_length round robin,
    lorand/hirand random) and output bus. Everything a region sets that the player cannot do is
    counted in the warnings, by opcode, with what was done instead. */
class SfzImporter
{
public:
    struct Options
    {
        juce::File source;
        juce::File root;        // the folder sample and include paths must stay inside
        juce::String name;      // empty: the file's name
        bool streaming = false;
    };

    /** Fills writer; samples are added to samples. The failure is "FILE:LINE: reason". */
    static juce::Result import (const Options& options, SampleLibrary& samples, InstrumentWriter& writer, ImportWarnings& warnings);
};
