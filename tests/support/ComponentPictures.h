#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Paints a component (never put on the desktop) into a new picture of its size. */
inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
}

/** A picture of the given size filled with one colour. */
inline juce::Image solidPicture (int width, int height, juce::Colour colour = juce::Colours::red)
{
    juce::Image picture (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    picture.clear (picture.getBounds(), colour);
    return picture;
}

/** The colour of frame k in the filmstrips below (red encodes k). */
inline juce::Colour frameColour (int frame)
{
    return juce::Colour (static_cast<juce::uint8> (frame * 3), 100, 200);
}

/** A filmstrip of `frames` frames of frameWidth x frameHeight, stacked vertically or side by side,
    each filled with its frameColour. */
inline juce::Image filmstrip (int frames, int frameWidth, int frameHeight, bool vertical)
{
    juce::Image picture (juce::Image::ARGB, vertical ? frameWidth : frameWidth * frames,
                         vertical ? frameHeight * frames : frameHeight, true, juce::SoftwareImageType());
    for (int frame = 0; frame < frames; ++frame)
    {
        const auto area = vertical ? juce::Rectangle<int> (0, frame * frameHeight, frameWidth, frameHeight)
                                   : juce::Rectangle<int> (frame * frameWidth, 0, frameWidth, frameHeight);
        picture.clear (area, frameColour (frame));
    }
    return picture;
}

/** The frame whose colour the pixel shows, or -1. */
inline int frameShownAt (const juce::Image& picture, int x, int y)
{
    const auto pixel = picture.getPixelAt (x, y);
    if (pixel.getAlpha() != 255 || pixel.getGreen() != 100)
        return -1;
    return juce::roundToInt (pixel.getRed() / 3.0f);
}

inline juce::Image withDoubleScale (juce::Image picture)
{
    picture.getProperties()->set ("2x", true);
    return picture;
}

/** A mouse event on the component at `position` for a press that began at `downPosition`. */
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position,
                                      juce::Point<float> downPosition, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downPosition, now, clicks, position != downPosition);
}
