#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws the program's built-in pictures. The sizes are fixed: layouts and code depend on them.
    Everything is drawn with vector graphics from fixed numbers (no randomness beyond a seeded
    generator), so the pictures come out the same on every build.

    Any single thread; needs the framework's graphics initialised (fonts). */
class PanelArtwork
{
public:
    /** 593 x 242, opaque: the panel of the default layout (display, meter plate, six knob wells
        with their captions, the keyboard slot). */
    static juce::Image background();
    /** 34 x 17: two 17 x 17 states of a round panic button, normal then pressed. */
    static juce::Image button();
    /** 31 x 34: a fader cap with grip ridges and a centre line. */
    static juce::Image faderKnob();
    /** 2 x 14: a meter lit green at the bottom, amber, then red at the top. */
    static juce::Image meterStrip();
    /** 100 x 6000: sixty 100 x 100 frames of a needle meter from -20 dB (top) to 0 dB. */
    static juce::Image vuFilmstrip();

    static constexpr int vuFrameCount = 60;
    static constexpr int vuFrameSide = 100;
};
