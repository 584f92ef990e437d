/*
 * Shows a slider's position by drawing one frame of a filmstrip picture into the component.
 * setImage works out the strip's direction, the pixel scale and a first cut into square frames;
 * setFrameCount recuts the same strip, so it has effect only after a valid picture was set. Both
 * keep the frame size in component units, and paint multiplies it by the scale to find the source
 * rectangle in the picture.
 */
#include "CKnob.h"

#include "PictureScale.h"

#include <cmath>
#include <cstdint>

CKnob::CKnob()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.0);
}

void CKnob::setImage (const juce::Image& newPicture)
{
    picture = newPicture;
    scale = pictureScale (picture);

    const int pixelWidth = picture.getWidth();
    const int pixelHeight = picture.getHeight();
    // A square picture counts as a vertical strip with one frame.
    verticalStrip = pixelHeight >= pixelWidth;

    int side = 0;
    if (verticalStrip)
    {
        frameCount = pixelWidth > 0 ? pixelHeight / pixelWidth : 0;
        side = pixelWidth / scale;
    }
    else
    {
        frameCount = pixelHeight > 0 ? pixelWidth / pixelHeight : 0;
        side = pixelHeight / scale;
    }

    frameWidth = side;
    frameHeight = side;

    if (hasUsableFrames())
        setSize (frameWidth, frameHeight);

    repaint();
}

void CKnob::setFrameCount (int count)
{
    if (count < 1 || ! picture.isValid())
        return;

    // 64-bit: the count comes from a layout and may be huge.
    const std::int64_t stripDivisor = static_cast<std::int64_t> (scale) * count;
    const int newWidth = verticalStrip ? picture.getWidth() / scale
                                       : static_cast<int> (picture.getWidth() / stripDivisor);
    const int newHeight = verticalStrip ? static_cast<int> (picture.getHeight() / stripDivisor)
                                        : picture.getHeight() / scale;

    // At scale 1, a 64 by 640 strip cut into 20 frames gives 64 by 32, while 1000 frames would
    // give a height of 0 and are refused here.
    if (newWidth < 1 || newHeight < 1)
        return;

    frameCount = count;
    frameWidth = newWidth;
    frameHeight = newHeight;
    setSize (frameWidth, frameHeight);
    repaint();
}

bool CKnob::hasUsableFrames() const
{
    return picture.isValid() && frameCount >= 1 && frameWidth >= 1 && frameHeight >= 1;
}

int CKnob::currentFrame()
{
    double proportion = valueToProportionOfLength (getValue());
    // The negated comparison also catches NaN, which fails every comparison and must not reach
    // lround.
    if (! (proportion >= 0.0))
        proportion = 0.0;
    proportion = std::min (proportion, 1.0);

    // Rounded half away from zero; the last frame shows 1, the first 0.
    const auto frame = static_cast<int> (std::lround (proportion * frameCount));
    // With 10 frames, a proportion of 0.5 rounds to 5 and shows index 4; 0.04 rounds to 0 and
    // stays at index 0.
    return juce::jlimit (0, frameCount - 1, frame > 0 ? frame - 1 : 0);
}

void CKnob::paint (juce::Graphics& g)
{
    if (! hasUsableFrames())
    {
        g.fillAll (juce::Colour (0xffd3d3d3));
        return;
    }

    const int frame = currentFrame();
    const int sourceWidth = scale * frameWidth;
    const int sourceHeight = scale * frameHeight;
    const int sourceX = verticalStrip ? 0 : sourceWidth * frame;
    const int sourceY = verticalStrip ? sourceHeight * frame : 0;

    g.drawImage (picture, 0, 0, frameWidth, frameHeight, sourceX, sourceY, sourceWidth, sourceHeight);
}
