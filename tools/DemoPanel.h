#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

/** The demo instrument's player panel: a layout document that shows off every kind of control,
    and the pictures it carries, all drawn here with vector graphics from fixed numbers (no text,
    so no fonts are needed). Any single thread. */
class DemoPanel
{
public:
    static constexpr int width = 640;
    static constexpr int height = 330;
    static constexpr int knobFrames = 64;
    static constexpr int knobSide = 48;

    /** The layout document, with the knob filmstrip and the note button's two states inside. */
    static std::string layout();
    /** The background, as PNG bytes for the instrument's background picture. */
    static std::vector<std::uint8_t> background();

    /** The pictures themselves, for looking at them. */
    static juce::Image backgroundPicture();
    static juce::Image knobFilmstrip();
    static juce::Image noteButton();
};
