// Writes the built-in pictures as PNG files into the folder named on the command line; the build
// embeds them in the program.

#include "PanelArtwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    // Encodes into memory first, so a failed encoding leaves an existing file untouched. Returns
    // false when either the encoding or the write fails.
    bool writePng (const juce::File& file, const juce::Image& picture)
    {
        juce::MemoryOutputStream bytes;
        juce::PNGImageFormat format;
        if (! format.writeImageToStream (picture, bytes))
            return false;
        return file.replaceWithData (bytes.getData(), bytes.getDataSize());
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " OUTPUT-FOLDER\n";
        return 1;
    }

    // Must come before the pictures, whose text needs the framework's fonts; as the earlier local
    // it also outlives them.
    const juce::ScopedJuceInitialiser_GUI framework;
    // getChildFile takes a relative argument from the working folder and an absolute one as it
    // stands.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const std::pair<const char*, juce::Image> pictures[] = {
        { "background.png", PanelArtwork::background() },
        { "button.png", PanelArtwork::button() },
        { "faderknob.png", PanelArtwork::faderKnob() },
        { "meterstrip.png", PanelArtwork::meterStrip() },
        { "vufilmstrip.png", PanelArtwork::vuFilmstrip() },
    };

    for (const auto& [name, picture] : pictures)
    {
        const auto file = folder.getChildFile (name);
        if (! writePng (file, picture))
        {
            // The first failure ends the run with code 1; files already written stay.
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
