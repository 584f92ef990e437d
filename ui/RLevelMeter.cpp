/*
 * Draws a picture as a level display. The dB setters ignore NaN and clamp the rest, the driver
 * calls fall() on its timer, and paint() turns the level into a revealed part of the picture or
 * into an opacity. The constructor registers the meter last and the destructor removes it, so the
 * driver's plain pointer does not outlive the meter.
 */
#include "RLevelMeter.h"

#include "PictureScale.h"
#include "RLevelMeterDriver.h"

#include <cmath>

RLevelMeter::RLevelMeter (const juce::Image& newPicture)
{
    setImage (newPicture);
    setLevel (0.0f);
    RLevelMeterDriver::instance().add (this);
}

RLevelMeter::~RLevelMeter()
{
    // Asks only for an existing driver: instance() would create a new one after shutdown.
    if (auto* driver = RLevelMeterDriver::existingInstance())
        driver->remove (this);
}

float RLevelMeter::limitDb (float dB)
{
    return juce::jlimit (-levelLimitDb, levelLimitDb, dB);
}

void RLevelMeter::setImage (const juce::Image& newPicture)
{
    picture = newPicture;
    scale = pictureScale (picture);
    setSize (picture.getWidth() / scale, picture.getHeight() / scale);
    horizontal = picture.getWidth() > picture.getHeight();
    repaint();
}

void RLevelMeter::setLowest (float dB)
{
    // A NaN here would make level < lowest false for good, and fall() would never report an end.
    if (std::isnan (dB))
        return;

    lowest = limitDb (dB);
    repaint();
}

void RLevelMeter::setHighest (float dB)
{
    if (std::isnan (dB) || ! (highest > lowest))
        return;

    highest = limitDb (dB);
    repaint();
}

void RLevelMeter::setGlowing (bool shouldGlow)
{
    glowing = shouldGlow;
    repaint();
}

void RLevelMeter::setLevel (float dB)
{
    if (std::isnan (dB))
        return;

    const float limited = limitDb (dB);
    if (limited > level)
    {
        level = limited;
        repaint();
    }
}

bool RLevelMeter::fall()
{
    if (level < lowest)
        return false;

    // The level stops up to 1 dB below lowest: from 0 with lowest -30, 31 calls bring it to -31
    // and the next returns false.
    level -= 1.0f;
    repaint();
    return true;
}

float RLevelMeter::fillFraction() const
{
    // Negative in the usual order, so the sign of the quotient is dropped below: lowest -30,
    // highest 0 and level -15 give 15 / -30, a fraction of 0.5.
    const float range = lowest - highest;

    // An empty range (lowest equal to highest): all or nothing.
    if (range == 0.0f)
        return level > lowest ? 1.0f : 0.0f;

    return std::min (1.0f, std::abs (std::max (0.0f, level - lowest) / range));
}

float RLevelMeter::glowOpacity() const
{
    // A lowest level of 0 dB: fully lit at 0 dB and above, dark below.
    if (lowest == 0.0f)
        return level >= 0.0f ? 1.0f : 0.0f;

    return 1.0f - std::min (1.0f, std::abs (level / lowest));
}

void RLevelMeter::paint (juce::Graphics& g)
{
    if (! picture.isValid())
        return;

    const int pixelWidth = picture.getWidth();
    const int pixelHeight = picture.getHeight();
    const int width = pixelWidth / scale;
    const int height = pixelHeight / scale;

    if (glowing)
    {
        g.setOpacity (glowOpacity());
        g.drawImage (picture, 0, 0, width, height, 0, 0, pixelWidth, pixelHeight);
        return;
    }

    const float fraction = fillFraction();

    if (horizontal)
    {
        const int shown = static_cast<int> (static_cast<float> (pixelWidth) * fraction / static_cast<float> (scale));
        if (shown > 0)
            g.drawImage (picture, 0, 0, shown, height, 0, 0, scale * shown, pixelHeight);
    }
    else
    {
        // Cut to whole logical pixels: 14 rows at 0.8 and scale 1 give 11. The source is the same
        // bottom part, so the picture is uncovered, not stretched.
        const int shown = static_cast<int> (static_cast<float> (pixelHeight) * fraction / static_cast<float> (scale));
        if (shown > 0)
            g.drawImage (picture, 0, height - shown, width, shown, 0, (height - shown) * scale, pixelWidth, scale * shown);
    }
}
