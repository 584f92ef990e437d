#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's look: the framework's third-generation look with the plug-in's default colours,
    a glass combo box button and a 15-point popup menu font. The processor installs one as the
    framework's default while it lives; the panel sets the menu highlight colours on it.

    Message thread only. */
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    static constexpr float popupMenuFontHeight = 15.0f;

    CLookAndFeel();

    /** The glass combo box: the frame is always in the box's outline colour (2 pixels with the
        keyboard focus), and a fully transparent button colour draws no button, only the arrows. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonWidth, int buttonHeight,
                       juce::ComboBox& box) override;

    juce::Font getPopupMenuFont() override;
};
