#pragma once

#include "RLevelMeter.h"

/** A needle meter drawn from a vertical filmstrip: the quietest frame at the top, the loudest at
    the bottom. Its lowest level is -20 dB; the glowing flag has no effect on it. A picture that
    gives no whole frame paints a light grey rectangle.

    Message thread only. */
class RVUMeter : public RLevelMeter
{
public:
    /** Frames are square (picture height / width of them); the meter takes one frame's size. */
    explicit RVUMeter (const juce::Image& picture);

    /** Cuts the strip into `count` frames and takes one frame's size. A count below 1, or one that
        leaves less than a pixel per frame, is refused and the present frames stay. */
    void setFrameCount (int count);

    void paint (juce::Graphics& g) override;

private:
    int frameCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
