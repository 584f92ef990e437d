/*
 * Draws a ring of petals and sweeps a fading highlight round it. Painting derives the petal's
 * shape from the current size, and each timer step turns that stored shape to the next angle.
 * Visibility starts and stops the timer.
 */
#include "CSpinner.h"

namespace
{
    const juce::Colour ringColour (0x4c555555);
    const juce::Colour brightPetalColour (0xcc555555);
} // namespace

CSpinner::ProgressPetal::ProgressPetal (const juce::Path& petalOutline)
    : outline (petalOutline)
{
    setInterceptsMouseClicks (false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The animator fades a snapshot, so the petal itself can be destroyed at once.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().fadeOut (this, CSpinner::fadeOutMs);
    setVisible (false);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    if (outline.isEmpty() || ! g.clipRegionIntersects (outline.getBounds().getSmallestIntegerContainer()))
        return;

    g.setColour (brightPetalColour);
    g.fillPath (outline);
}

CSpinner::CSpinner()
{
    // Twelve steps of 0.0833 reach about 0.9996, so the loop also stores a thirteenth angle, which
    // step 12 needs as its index.
    for (float angle = 0.0f; angle <= 1.0f; angle += 0.0833f)
        angles.push_back (angle);

    setInterceptsMouseClicks (false, false);
    setBufferedToImage (true);
}

juce::AffineTransform CSpinner::rotation (float turns) const
{
    // The pivot lies near the middle: at height 76 the petal is 20 long with its top at 56, giving
    // about 37.8.
    const float centreX = petalLeft + petalWidth / 2.0f;
    const float centreY = petalTop - petalLength / 1.1f;
    return juce::AffineTransform::rotation (turns * juce::MathConstants<float>::twoPi, centreX, centreY);
}

void CSpinner::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());

    petalWidth = width / 11.0f;
    petalLength = height / 3.8f;
    petalLeft = width / 2.0f - petalWidth / 2.0f;
    petalTop = height - petalLength;

    petal.clear();
    petal.addRoundedRectangle (petalLeft, petalTop, petalWidth, petalLength, height / 40.0f);

    g.setColour (ringColour);
    for (int index = 0; index < petalCount; ++index)
        g.fillPath (petal, rotation (angles[static_cast<size_t> (index)]));
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (stepIntervalMs);
    else
        stopTimer();
}

void CSpinner::timerCallback()
{
    advance();
}

void CSpinner::advance()
{
    step = step < petalCount ? step + 1 : 1;

    juce::Path outline (petal);
    outline.applyTransform (rotation (angles[static_cast<size_t> (step)]));

    // This local child is destroyed on return, which starts its fade; its bounds must be set
    // before then.
    ProgressPetal brightPetal (outline);
    addAndMakeVisible (brightPetal);
    brightPetal.setBounds (getLocalBounds());
}
