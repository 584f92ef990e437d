// Cost of opening the player panel on the demo instrument, on the message thread: building the
// panel from the layout (pictures decoded), bringing the controls in line with the instrument and
// painting it once. Prints the median and worst wall time of repeated openings.
//
//   build/bench/vantor_panel_bench [openings]

#include "DemoContent.h"
#include "processor/CDUN.h"
#include "processor/UserInteraction.h"
#include "ui/CPlayerGUI.h"
#include "ui/PanelBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
    // Stands in for dialogs, so that no opening waits for a user.
    struct PrintedMessages : UserInteraction
    {
        // Answers at once, inside the call, with an empty string instead of a folder.
        void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override { onChosen ({}); }
        void showMessage (const juce::String& title, const juce::String& text) override
        {
            // Goes to stderr, so stdout carries only the result line.
            std::fprintf (stderr, "%s: %s\n", title.toRawUTF8(), text.toRawUTF8());
        }
        void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}
    };
} // namespace

int main (int argc, char* argv[])
{
    // At least one opening is forced, because the median and back() below need a non-empty vector;
    // "abc" reads as 0 and becomes 1.
    const int openings = argc > 1 ? std::max (1, std::atoi (argv[1])) : 50;
    // Declared before everything that uses JUCE, so it is also destroyed last.
    const juce::ScopedJuceInitialiser_GUI framework;

    CDUN processor ({ "Vantor Sampler Player", "Kellgrove" });
    const auto demo = DemoContent::instrument();
    // The instrument is filled once, outside the timed loop, so preparing the demo content is not
    // measured.
    processor.instrument.layoutXml = demo.layoutXml;
    processor.instrument.backgroundImage = demo.image;
    processor.instrument.backgroundImageSize = (std::uint32_t) demo.image.size();
    processor.instrument.settings.themeColour = demo.settings.themeColour;
    auto messages = std::make_shared<PrintedMessages>();

    std::vector<double> milliseconds;
    for (int i = 0; i < openings; ++i)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        PanelBinding binding (processor);
        // The panel gets the binding's address and the binding gets the panel's on the next line.
        // Declared second, the panel is destroyed first, while the binding still exists.
        CPlayerGUI panel (processor.instrument, &binding, messages);
        binding.setPanel (&panel);
        panel.setLookAndFeel (&processor.lookAndFeel);
        panel.loadLayout();
        binding.refreshControls();
        // A software image lets the panel be painted in memory without a window. Its size is read
        // only after loadLayout() has run.
        juce::Image frame (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (frame);
        panel.paintEntireComponent (g, true);
        // The clock is read before the look and feel is detached and the objects are destroyed, so
        // closing the panel is not counted.
        milliseconds.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        panel.setLookAndFeel (nullptr);
    }

    std::sort (milliseconds.begin(), milliseconds.end());
    // For an even count this takes the upper of the two middle values: with 50 openings, index 25,
    // the 26th smallest.
    std::printf ("opening the demo panel (layout of %d bytes, %zu openings): median %.2f ms, worst %.2f ms\n",
                 (int) demo.layoutXml.size(), milliseconds.size(), milliseconds[milliseconds.size() / 2], milliseconds.back());
    return 0;
}
