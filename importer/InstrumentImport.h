#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Turns an SFZ instrument or a SoundFont bank (versions 2 and 3) into instrument files (".kwt").

    Samples that are not embedded and that the player cannot read where they are go into a folder
    beside the output: "NAME-samples" next to OUT/NAME.kwt, or "samples" inside the folder of
    --all-presets. Outputs replace existing files only once they are complete. */
class InstrumentImport
{
public:
    struct Options
    {
        juce::File input;
        juce::File output;            // one instrument
        juce::File allPresetsFolder;  // SoundFont: one instrument per preset, here
        juce::File root;              // SFZ: the folder paths must stay in; the input's folder when unset
        juce::String name;
        bool embed = false;
        bool streaming = false;
        int bank = -1;                // SoundFont: the preset BANK:PROGRAM; the first when -1
        int program = -1;
    };

    struct Outcome
    {
        std::vector<juce::File> written;
        std::vector<std::string> warnings; // "FILE: KIND (N times): REASON"
        int numZones = 0;
        int presetsSkipped = 0;         // --all-presets: presets named in the warnings, not written
    };

    /** The failure is one line naming the file (and the line, for SFZ text). */
    static juce::Result run (const Options& options, Outcome& outcome);
};
