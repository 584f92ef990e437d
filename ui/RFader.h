#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RFaderDelegate;

/** A fader whose knob is a picture moving along the control; its track belongs to the panel's
    background. The value runs from 0 to 1: on a vertical fader 1 puts the knob at the top, on a
    horizontal one at the right. The knob picture's logical size (pixels divided by 2 for a "2x"
    picture) is the thumb.

    Message thread only. */
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();

    void setImage (const juce::Image& knobPicture);

    /** Limits x to 0..1; when that changes the value, repaints and, with `notify`, tells the
        delegate. */
    void setValue (float x, bool final, bool notify);
    float getValue() const { return value; }

    void setVertical (bool shouldBeVertical);
    void setDelegate (RFaderDelegate* newDelegate);

    /** The knob's rectangle in the fader's coordinates. */
    juce::Rectangle<int> thumbBounds() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    int thumbLength() const;
    /** Pixels the thumb can travel; 0 when it does not fit, and then the mouse cannot move it. */
    int travel() const;
    int thumbStart() const;
    float valueAtThumbStart (int position) const;
    int axisCoordinate (juce::Point<float> position) const;

    int scale = 1;
    juce::Image knobPicture;
    float value = 1.0f;
    /** Thumb start (pixels along the axis) when the press grabbed the knob. */
    int grabPosition = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
