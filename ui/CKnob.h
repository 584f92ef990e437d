#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary control drawn from a filmstrip: a picture holding the knob's frames side by side
    (horizontal strip) or one above the other (vertical strip). The frame shown follows the slider's
    proportion, skew included. Without a usable picture the knob is a light grey rectangle.

    Message thread only. */
class CKnob : public juce::Slider
{
public:
    CKnob();

    /** Takes the frames from the picture's shape (square frames along its longer side) and
        resizes the knob to one frame, keeping its position. A picture that gives no whole frame
        leaves the knob at its size, painted grey. */
    void setImage (const juce::Image& picture);

    /** Cuts the strip into `count` frames along its length. A count below 1, or one that leaves
        less than a pixel per frame, is refused and the present frames stay. */
    void setFrameCount (int count);

    void paint (juce::Graphics& g) override;

private:
    bool hasUsableFrames() const;
    int currentFrame();

    juce::Image picture;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool verticalStrip = true;
    int scale = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
