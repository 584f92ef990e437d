// Feeds arbitrary bytes to the SFZ reader: the bytes become an instrument file in a folder of its
// own (beside one small wave file the regions may name, and the file itself, which an #include may
// name), which is parsed and mapped onto groups and zones.

#include "importer/ImportWarnings.h"
#include "importer/PcmWaveWriter.h"
#include "importer/SampleLibrary.h"
#include "importer/SfzImporter.h"

#include <cstdint>
#include <unistd.h>

namespace
{
    /** The process's folder, removed when the process ends. */
    struct ScratchFolder
    {
        ScratchFolder() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor-sfz-fuzz-" + juce::String (getpid())))
        {
            folder.createDirectory();
            const float frames[64] = { 0.5f, -0.5f, 0.25f };
            PcmWaveWriter wave;
            if (wave.open (folder.getChildFile ("a.wav"), 44100, 1, 16).wasOk() && wave.write (frames, 64).wasOk())
                wave.finish();
        }

        ~ScratchFolder() { folder.deleteRecursively(); }

        const juce::File folder;
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const ScratchFolder scratch;
    const juce::File& folder = scratch.folder;

    const juce::File instrument = folder.getChildFile ("x.sfz");
    if (! instrument.replaceWithData (data, size))
        return 0;

    SampleLibrary samples (folder, folder.getChildFile ("x-samples"), true);
    InstrumentWriter writer;
    ImportWarnings warnings;
    SfzImporter::import ({ instrument, folder, {}, false }, samples, writer, warnings);
    warnings.lines ("x.sfz");
    return 0;
}
