#pragma once

#include <juce_graphics/juce_graphics.h>

/** The pictures built into the program (drawn by ui/artwork at build time), for panels whose
    layout names no picture of its own. Each call decodes the picture afresh and returns a picture
    of its own (properties included); callers that need one several times keep the result.

    Any thread. */
class BuiltInPictures
{
public:
    /** 593 x 242: the panel behind the default layout. */
    static juce::Image background();
    /** 34 x 17: the normal state on the left, the pressed state on the right. */
    static juce::Image button();
    /** 31 x 34: a vertical fader's knob. */
    static juce::Image faderKnob();
    /** 2 x 14: a level meter lit from the bottom. */
    static juce::Image meterStrip();
    /** 100 x 6000: a needle meter, 60 frames of 100 x 100 from quietest (top) to loudest. */
    static juce::Image vuFilmstrip();
};
