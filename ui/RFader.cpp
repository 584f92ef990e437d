/*
 * Turns mouse movement along one axis into a value and draws the knob picture at the matching
 * place. Pressing on the thumb starts a drag, while a press elsewhere acts on release and moves
 * the thumb there. Every change goes through setValue(), which limits it, repaints and tells the
 * delegate if asked.
 */
#include "RFader.h"

#include "PictureScale.h"
#include "RFaderDelegate.h"

#include <cmath>

RFader::RFader() = default;

void RFader::setImage (const juce::Image& newKnobPicture)
{
    knobPicture = newKnobPicture;
    scale = pictureScale (knobPicture);
    repaint();
}

void RFader::setValue (float x, bool final, bool notify)
{
    // NaN fails every comparison, so it would pass through the limit below and be stored.
    if (std::isnan (x))
        return;

    const float limited = juce::jlimit (0.0f, 1.0f, x);
    // An unchanged value ends here, so the delegate hears nothing, even for a final one.
    if (limited == value)
        return;

    value = limited;
    repaint();

    if (notify && delegate != nullptr)
        delegate->faderValueChanged (this, final);
}

void RFader::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

void RFader::setDelegate (RFaderDelegate* newDelegate)
{
    delegate = newDelegate;
}

int RFader::thumbLength() const
{
    return vertical ? knobPicture.getHeight() / scale : knobPicture.getWidth() / scale;
}

int RFader::travel() const
{
    return std::max (0, (vertical ? getHeight() : getWidth()) - thumbLength());
}

int RFader::thumbStart() const
{
    // Screen y grows downwards, so a vertical fader is inverted: with 80 pixels of travel, 0.75
    // puts the thumb at 20.
    const float fromStart = vertical ? 1.0f - value : value;
    return static_cast<int> (static_cast<float> (travel()) * fromStart);
}

juce::Rectangle<int> RFader::thumbBounds() const
{
    const int width = knobPicture.getWidth() / scale;
    const int height = knobPicture.getHeight() / scale;
    return vertical ? juce::Rectangle<int> (0, thumbStart(), width, height)
                    : juce::Rectangle<int> (thumbStart(), 0, width, height);
}

float RFader::valueAtThumbStart (int position) const
{
    // Callers must first check that travel() is not 0, since it is the divisor.
    const float fraction = static_cast<float> (position) / static_cast<float> (travel());
    return juce::jlimit (0.0f, 1.0f, vertical ? 1.0f - fraction : fraction);
}

int RFader::axisCoordinate (juce::Point<float> position) const
{
    return juce::roundToInt (vertical ? position.y : position.x);
}

void RFader::paint (juce::Graphics& g)
{
    if (! knobPicture.isValid() || ! isEnabled())
        return;

    g.drawImage (knobPicture, thumbBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    const int start = thumbStart();
    const int press = axisCoordinate (e.position);

    if (press >= start && press <= start + thumbLength())
    {
        grabPosition = start;
        dragging = true;
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || travel() == 0)
        return;

    // Measured from the press point, not the last event, so rounding errors do not add up.
    const float moved = vertical ? e.position.y - e.mouseDownPosition.y
                                 : e.position.x - e.mouseDownPosition.x;
    const int position = grabPosition + juce::roundToInt (moved);
    setValue (valueAtThumbStart (position), false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging && travel() > 0)
        setValue (valueAtThumbStart (axisCoordinate (e.position)), true, true);

    dragging = false;
}

void RFader::mouseDoubleClick (const juce::MouseEvent&)
{
    setValue (defaultValue, true, true);
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float step = wheel.deltaY;
    // A horizontal fader prefers sideways scrolling and falls back to the vertical wheel.
    if (! vertical && std::abs (wheel.deltaX) > 0.001f)
        step = wheel.deltaX;

    setValue (value + step, true, true);
}
