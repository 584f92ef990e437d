// Feeds arbitrary bytes to the player panel as an instrument's layout document (the first byte
// picks whether they also stand for the background picture), builds the panel, brings every
// control in line with the instrument, moves each control once and paints the panel's corner.
// A bad layout must end in a message, never in a crash, a hang or unbounded memory.

#include "processor/CDUN.h"
#include "processor/UserInteraction.h"
#include "ui/CPlayerGUI.h"
#include "ui/PanelBinding.h"
#include "ui/RFader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace
{
    struct DecliningInteraction : UserInteraction
    {
        void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override { onChosen ({}); }
        void showMessage (const juce::String&, const juce::String&) override {}
        void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}
    };

    struct Harness
    {
        Harness()
        {
            processor.setUserInteraction (messages);
            processor.instrument.addGroup ("Second");
        }

        juce::ScopedJuceInitialiser_GUI juce;
        std::shared_ptr<DecliningInteraction> messages = std::make_shared<DecliningInteraction>();
        CDUN processor { CDUN::Identity { "Vantor Sampler Player", "Kellgrove" } };
        PanelBinding binding { processor };
        CPlayerGUI panel { processor.instrument, &binding, messages };
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static auto* harness = new Harness();
    auto& instrument = harness->processor.instrument;

    const bool bytesAreBackground = size > 0 && (data[0] & 1) != 0;
    instrument.layoutXml.assign (reinterpret_cast<const char*> (data), size);
    instrument.backgroundImage.assign (data, data + size);
    instrument.backgroundImageSize = bytesAreBackground ? (std::uint32_t) size : 0;

    harness->binding.setPanel (&harness->panel);
    harness->panel.loadLayout();
    harness->binding.refreshControls();

    for (auto* knob : harness->panel.knobControls())
        knob->setValue (0.75, juce::sendNotificationSync);
    for (auto* fader : harness->panel.faderControls())
        fader->setValue (0.25f, true, true);
    for (auto* combo : harness->panel.comboControls())
        combo->setSelectedItemIndex (combo->getNumItems() - 1, juce::sendNotificationSync);
    for (auto* button : harness->panel.buttonControls())
        if (button->isToggleable())
            button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);

    harness->binding.updateMeters();
    const auto corner = harness->panel.getLocalBounds().getIntersection ({ 0, 0, 128, 128 });
    if (! corner.isEmpty())
        harness->panel.createComponentSnapshot (corner, true, 1.0f);
    return 0;
}
