#pragma once

#include "CPlayerKeyboard.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MInstrument;
class PanelBinding;
class RFader;
class RLevelMeter;
class UserInteraction;

/** The player panel: paints the instrument's background and carries the controls that the
    instrument's layout document places on it. Each control keeps its numeric layout attributes as
    component properties keyed by the attribute's number, for the binding to read.

    Lifecycle: created empty with its editor; every loadLayout replaces all controls and pictures,
    so pointers to controls stay valid only until the next loadLayout.
    Threads: message thread only. */
class CPlayerGUI : public juce::Component
{
public:
    /** Bounds on what a layout document may ask for; whatever lies beyond them is left out. */
    static constexpr int maxControls = 4096;
    static constexpr int maxPictures = 512;
    static constexpr int maxPictureBytes = 32 * 1024 * 1024;
    static constexpr juce::int64 maxPicturePixels = 16 * 1024 * 1024;
    static constexpr juce::int64 maxTotalPicturePixels = 64 * 1024 * 1024;
    static constexpr int maxPictureSidePixels = 65536;
    static constexpr int maxPanelSidePixels = 4096;
    static constexpr int maxNestingDepth = 64;

    /** binding, when given, becomes the listener of every control; messages shows the layout's
        format errors without blocking. */
    CPlayerGUI (MInstrument& instrument, PanelBinding* binding, std::shared_ptr<UserInteraction> messages);
    ~CPlayerGUI() override;

    /** Discards the controls and pictures and builds the panel from the instrument's layout; an
        instrument without a layout shows the default one. */
    void loadLayout();

    /** The first picture whose number is `number`; an invalid picture when none matches. */
    juce::Image findImage (int number) const;

    /** Decodes picture bytes (PNG, JPEG or GIF) after checking the size their header declares;
        an invalid picture for anything else or anything too large. */
    static juce::Image decodePicture (const void* data, size_t size);

    void paint (juce::Graphics& g) override;

    juce::MidiKeyboardState& keyboardState() { return keyboard; }
    const juce::String& website() const { return websiteAddress; }
    const juce::Image& background() const { return backgroundPicture; }
    const juce::Array<juce::Image>& pictures() const { return images; }

    const juce::OwnedArray<juce::Label>& labelControls() const { return labels; }
    const juce::OwnedArray<CPlayerKeyboard>& keyboardControls() const { return keyboards; }
    const juce::OwnedArray<juce::Slider>& knobControls() const { return knobs; }
    const juce::OwnedArray<juce::ComboBox>& comboControls() const { return comboBoxes; }
    const juce::OwnedArray<juce::Button>& buttonControls() const { return buttons; }
    const juce::OwnedArray<RFader>& faderControls() const { return faders; }
    const juce::OwnedArray<RLevelMeter>& meterControls() const { return meters; }
    const juce::Array<juce::Component*>& controls() const { return allControls; }

private:
    void removeEverything();
    void readPictures (const juce::XmlElement& imagesElement);
    juce::Component* createControl (const juce::XmlElement& element);
    void applyAttributes (juce::Component& control, const juce::XmlElement& element);
    void applyThemeToMenus();
    void releaseUnusedPictures();
    void reportLayoutError (const juce::String& title, const juce::String& text);
    /** The built-in picture kept in `slot`, decoded at its first use in the process; the
        pictures are never drawn into, so every panel shares them. */
    static const juce::Image& builtIn (juce::Image& slot, juce::Image (*decode)());

    juce::MidiKeyboardState keyboard;
    MInstrument& instrument;
    PanelBinding* binding;
    std::shared_ptr<UserInteraction> messages;
    juce::Image backgroundPicture;
    juce::int64 decodedPixels = 0;
    static juce::Image builtInButton, builtInFaderKnob, builtInMeterStrip, builtInVuFilmstrip;
    juce::String websiteAddress;
    juce::Array<juce::Image> images;

    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::ComboBox> comboBoxes;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;
    juce::Array<juce::Component*> allControls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
