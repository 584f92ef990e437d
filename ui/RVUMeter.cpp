/*
 * Shows the level as one frame of a vertical filmstrip. The base class keeps the level and its
 * fall; this code cuts the strip into frames and overrides paint() to pick one.
 */
#include "RVUMeter.h"

#include <cmath>

RVUMeter::RVUMeter (const juce::Image& newPicture)
    : RLevelMeter (newPicture)
{
    frameCount = picture.getWidth() > 0 ? picture.getHeight() / picture.getWidth() : 0;
    setLowest (-20.0f);

    // The base constructor took the size of the whole strip; this cuts it to one frame, 100 x 100
    // for a 100 x 6000 picture at scale 1.
    if (frameCount >= 1)
        setSize (picture.getWidth() / scale, picture.getHeight() / frameCount / scale);
}

void RVUMeter::setFrameCount (int count)
{
    if (count < 1 || picture.getHeight() / count < 1)
        return;

    frameCount = count;
    setSize (picture.getWidth() / scale, picture.getHeight() / count / scale);
    repaint();
}

void RVUMeter::paint (juce::Graphics& g)
{
    const int pixelWidth = picture.getWidth();
    const int frameHeight = frameCount >= 1 ? picture.getHeight() / frameCount : 0;

    if (! picture.isValid() || pixelWidth < 1 || frameHeight < 1)
    {
        g.fillAll (juce::Colour (0xffd3d3d3));
        return;
    }

    // g: how far the level lies below 0 dB, as a fraction of the range (0 loudest, 1 quietest).
    const float range = lowest - highest;
    const float quietness = range == 0.0f ? (level < highest ? 1.0f : 0.0f)
                                          : std::min (1.0f, std::abs (level / range));
    // Level -10 over a range of -20 gives quietness 0.5, and with 60 frames int (59 x 0.5) = 29; 0
    // dB gives frame 59, -20 dB frame 0.
    const int frame = juce::jlimit (0, frameCount - 1,
                                    static_cast<int> (static_cast<float> (frameCount - 1) * (1.0f - quietness)));

    g.drawImage (picture, 0, 0, pixelWidth / scale, frameHeight / scale, 0, frame * frameHeight, pixelWidth, frameHeight);
}
