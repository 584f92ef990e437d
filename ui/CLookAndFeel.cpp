/*
 * Sets default colours for buttons, scroll bars and progress bars, and paints combo boxes as a
 * flat field with a glass button and two arrows.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xfffffafa));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff00ffff));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff87ceeb));
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                 int buttonX, int buttonY, int buttonWidth, int buttonHeight,
                                 juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // Only focus on the box itself thickens the frame; the button's saturation below also reacts
    // to focus in a child, such as the box's text field.
    if (box.isEnabled() && box.hasKeyboardFocus (false))
        g.drawRect (0, 0, width, height, 2);
    else
        g.drawRect (0, 0, width, height);

    // The thickness also insets the button on each side: an enabled, unpressed button 20 wide is
    // drawn 0.5 in from the left and 19 wide.
    const float outlineThickness = box.isEnabled() ? (isButtonDown ? 1.2f : 0.5f) : 0.3f;
    const juce::Colour buttonColour = box.findColour (juce::ComboBox::buttonColourId);

    if (! buttonColour.isTransparent())
    {
        juce::Colour baseColour = buttonColour.withMultipliedSaturation (box.hasKeyboardFocus (true) ? 1.3f : 0.9f);
        if (isButtonDown)
            baseColour = baseColour.contrasting (0.2f);
        baseColour = baseColour.withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.5f);

        // The four true values make the shape flat on the left, right, top and bottom, so its
        // corners stay square and the negative corner size has no visible effect.
        drawGlassLozenge (g,
                          static_cast<float> (buttonX) + outlineThickness,
                          static_cast<float> (buttonY) + outlineThickness,
                          static_cast<float> (buttonWidth) - 2.0f * outlineThickness,
                          static_cast<float> (buttonHeight) - 2.0f * outlineThickness,
                          baseColour, outlineThickness, -1.0f, true, true, true, true);
    }

    if (box.isEnabled())
    {
        const auto x = static_cast<float> (buttonX);
        const auto y = static_cast<float> (buttonY);
        const auto w = static_cast<float> (buttonWidth);
        const auto h = static_cast<float> (buttonHeight);

        juce::Path arrows;
        // In a 20 by 20 button the upper arrow has its tip at y 5 and its base at 9, the lower one
        // its base at 11 and its tip at 15.
        arrows.addTriangle (x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
        arrows.addTriangle (x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);

        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrows);
    }
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font (popupMenuFontHeight);
}
