#pragma once

#include "ImportWarnings.h"
#include "SampleLibrary.h"
#include "SoundFontFile.h"

#include "authoring/InstrumentWriter.h"

/** Maps one preset of a SoundFont bank (version 2 or 3) onto an instrument of one group.

    Every instrument zone reached through the preset's zones becomes a zone, with the generators
    resolved the SoundFont way: the instrument's global zone under its local zones, the preset's
    global and local values added on top where the format allows it, key and velocity ranges
    intersected. A left and a right sample linked to each other and played by zones of the same
    ranges become one stereo sample. What the player cannot do (modulators, LFOs, the modulation
    envelope, the filter, ...) is counted in the warnings, by generator. */
class SoundFontImporter
{
public:
    SoundFontImporter (SoundFontFile& bank, SampleLibrary& samples, ImportWarnings& warnings);

    /** Fills writer with the preset at index presetIndex of the bank's preset list. */
    juce::Result importPreset (size_t presetIndex, InstrumentWriter& writer);

    /** Times in timecents as milliseconds; the format's shortest time counts as none. */
    static double timecentsToMs (int timecents);

private:
    struct Resolved
    {
        int values[SoundFontGeneratorType::count] {};
        int sampleIndex = -1;
        int numModulators = 0;
    };

    void collectZones (size_t presetIndex, std::vector<Resolved>& zones);
    juce::Result addZone (const Resolved& zone, const Resolved* partner, InstrumentWriter::Group& group);
    void reportUnplayed (const Resolved& zone);
    void leaveOut (const std::string& kind, const std::string& reason);

    SoundFontFile& bank;
    SampleLibrary& samples;
    ImportWarnings& warnings;
    std::string lastLeftOut; // why the last zone was left out, for a preset left with none
};
