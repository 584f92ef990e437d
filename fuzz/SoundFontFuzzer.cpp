// Feeds arbitrary bytes to the SoundFont reader: the bytes are read as a bank from memory, each of
// its first presets is mapped onto an instrument with its samples embedded, and the instrument
// file is produced in memory, which reads every sample the preset plays.

#include "importer/ImportWarnings.h"
#include "importer/SampleLibrary.h"
#include "importer/SoundFontFile.h"
#include "importer/SoundFontImporter.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    SoundFontFile bank;
    if (SoundFontFile::open (std::make_unique<juce::MemoryInputStream> (data, size, false), "fuzz.sf2", bank).failed())
        return 0;

    const juce::File nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor-sf2-fuzz-unused");
    SampleLibrary samples (nowhere, nowhere, true);
    ImportWarnings warnings;
    SoundFontImporter importer (bank, samples, warnings);

    for (size_t preset = 0; preset < std::min<size_t> (bank.presets.size(), 4); ++preset)
    {
        InstrumentWriter writer;
        writer.embedded = true;
        if (importer.importPreset (preset, writer).wasOk())
        {
            samples.supplyTo (writer);
            writer.bytes();
        }
    }
    return 0;
}
