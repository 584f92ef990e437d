// Paints the panel parts as a user sees them into one PNG: the built-in background with the
// default layout's controls, then rows of faders, level meters, VU meters, filmstrip-less knobs
// and the button's two states at several values. For looking at the artwork and the controls.
//
// Usage: vantor_panel_preview OUTPUT.png

#include "ui/BuiltInPictures.h"
#include "ui/CKnob.h"
#include "ui/CLoadingComponent.h"
#include "ui/CLookAndFeel.h"
#include "ui/RFader.h"
#include "ui/RLevelMeter.h"
#include "ui/RVUMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <iostream>
#include <memory>
#include <vector>

namespace
{
    // Gives the component its bounds, replacing the size it chose for itself, then shows it in the
    // parent and hands it to the owning list. The returned reference stays valid because moving
    // the unique_ptr, or growing the list, does not move the component.
    template <typename ComponentType>
    ComponentType& place (juce::Component& parent, std::vector<std::unique_ptr<juce::Component>>& owned,
                          std::unique_ptr<ComponentType> component, juce::Rectangle<int> bounds)
    {
        auto& reference = *component;
        reference.setBounds (bounds);
        parent.addAndMakeVisible (reference);
        owned.push_back (std::move (component));
        return reference;
    }

    // setLevel only raises, and a new meter starts at 0 dB, so a lower level can be shown only
    // after falling. A meter with lowest -30 drops from 0 to -31, and setLevel (-6) then lifts it
    // to -6. No message loop runs here, so the driver's timer does not lower the level again
    // before the snapshot.
    void showLevel (RLevelMeter& meter, float dB)
    {
        while (meter.fall())
        {
        }
        meter.setLevel (dB);
    }

    class Sheet : public juce::Component
    {
    public:
        Sheet()
        {
            // The height of 622 is the panel (242), the loading overlay (250) and the rows of
            // single controls (130).
            setSize (593, 242 + 250 + 130);
            background = BuiltInPictures::background();

            for (const auto& [text, y, height] : { std::tuple { "Concert Grand", 62, 21 }, std::tuple { "Sustain Pedal Down", 82, 23 } })
            {
                auto label = std::make_unique<juce::Label> ("", text);
                label->setColour (juce::Label::textColourId, juce::Colours::white);
                // The row's y also selects x and width, so changing 62 in the list above would
                // give the first label the second one's placement.
                place (*this, owned, std::move (label), { y == 62 ? 173 : 149, y, y == 62 ? 286 : 317, height });
            }

            place (*this, owned, std::make_unique<juce::MidiKeyboardComponent> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
                   { 9, 180, 574, 60 })
                .setAvailableRange (36, 95);

            // The same positions as the knob table in PanelArtwork::background(). Change both
            // together, or the knobs no longer sit in their wells.
            const juce::Point<int> knobs[] = { { 75, 123 }, { 148, 124 }, { 222, 123 }, { 309, 124 }, { 393, 124 }, { 477, 124 } };
            const double values[] = { 0.1, 0.35, 0.8, 0.5, 5.0 / 6.0, 0.5 };
            for (int index = 0; index < 6; ++index)
            {
                auto knob = std::make_unique<juce::Slider> (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
                knob->setRange (0.0, 1.0);
                knob->setValue (values[index]);
                knob->setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x66dfc4c4));
                knob->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x7fdadadc));
                place (*this, owned, std::move (knob), { knobs[index].x, knobs[index].y, 40, 40 });
            }

            const auto buttonPicture = BuiltInPictures::button();
            auto button = std::make_unique<juce::ImageButton> ("button");
            // The left cell serves both the normal and the hovered state, the right one the
            // pressed state. The picture is scaled to the button with its proportions kept, so the
            // square cell fills the height of 22 in the 24 x 22 box.
            button->setImages (false, true, true, buttonPicture.getClippedImage ({ 0, 0, 17, 17 }), 1.0f, {},
                               buttonPicture.getClippedImage ({ 0, 0, 17, 17 }), 1.0f, {},
                               buttonPicture.getClippedImage ({ 17, 0, 17, 17 }), 1.0f, {});
            place (*this, owned, std::move (button), { 471, 82, 24, 22 });

            // The positions match the two windows painted in the meter plate, 479 and 485 at y 67.
            showLevel (place (*this, owned, std::make_unique<RLevelMeter> (BuiltInPictures::meterStrip()), { 479, 67, 2, 14 }), -6.0f);
            showLevel (place (*this, owned, std::make_unique<RLevelMeter> (BuiltInPictures::meterStrip()), { 485, 67, 2, 14 }), -12.0f);

            auto overlay = std::make_unique<CLoadingComponent>();
            overlay->setColour (juce::Colour (0xff30343b));
            overlay->setProgress (0.62);
            auto& shownOverlay = place (*this, owned, std::move (overlay), { 0, 242, 593, 250 });
            shownOverlay.setVisible (true);

            const int row = 242 + 250 + 10;
            const float vuLevels[] = { -20.0f, -10.0f, -3.0f, 0.0f };
            // A step of 108 leaves 8 pixels between the 100 pixel meters.
            for (int index = 0; index < 4; ++index)
                showLevel (place (*this, owned, std::make_unique<RVUMeter> (BuiltInPictures::vuFilmstrip()), { 10 + index * 108, row, 100, 100 }),
                           vuLevels[index]);

            const float faderValues[] = { 0.0f, 0.5f, 1.0f };
            for (int index = 0; index < 3; ++index)
            {
                auto fader = std::make_unique<RFader>();
                fader->setImage (BuiltInPictures::faderKnob());
                fader->setValue (faderValues[index], true, false);
                place (*this, owned, std::move (fader), { 450 + index * 40, row, 31, 110 });
            }

            // At scale 1 the 14 rows show 0, 2, 7, 11 and 14 rows: -24 dB, for example, is 6 / 30
            // of the range, and 2.8 is cut to 2. The first meter therefore looks empty.
            const float meterLevels[] = { -30.0f, -24.0f, -15.0f, -6.0f, 0.0f };
            for (int index = 0; index < 5; ++index)
            {
                auto& meter = place (*this, owned, std::make_unique<RLevelMeter> (BuiltInPictures::meterStrip()), { 570, row + index * 20, 2, 14 });
                showLevel (meter, meterLevels[index]);
            }

            place (*this, owned, std::make_unique<CKnob>(), { 570, row + 100, 16, 16 });
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff101114));
            g.drawImageAt (background, 0, 0);
            g.setColour (juce::Colour (0xff5a5f66));
            // Starts 5 pixels above the row and frames the faders (x 450 to 561) and the column of
            // level meters at 570.
            g.drawRect (440, 242 + 250 + 5, 140, 120);
        }

    private:
        juce::Image background;
        juce::MidiKeyboardState keyboardState;
        // Declared after keyboardState so that it is destroyed first: the keyboard component
        // refers to that state and must go before it.
        std::vector<std::unique_ptr<juce::Component>> owned;
    };
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " OUTPUT.png\n";
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    CLookAndFeel lookAndFeel;
    // Set before the sheet is built, so that its controls use this look from the start.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    juce::Image picture;
    {
        Sheet sheet;
        // The factor 2 gives a picture of 1186 x 1244 pixels. The sheet is destroyed at the end of
        // this block, while its look and feel still exists.
        picture = sheet.createComponentSnapshot (sheet.getLocalBounds(), false, 2.0f);
    }
    // Cleared while lookAndFeel is still alive, so the default does not refer to an object about
    // to be destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // FileOutputStream appends to an existing file, so without this the new PNG would land behind
    // the old data.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat format;
    if (! stream.openedOk() || ! format.writeImageToStream (picture, stream))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
