/*
 * Runs each channel through a circular line whose next slot to be overwritten holds the value
 * written one delay length ago. process reads that value, then stores the input plus feedback in
 * its place, so the filters shape what is heard but not the repeats. setSampleRate has to come
 * before process, because only it designs those filters.
 */
#include "MDelay.h"

#include <algorithm>

namespace
{
    constexpr double highPassHz = 150.0;
    constexpr double lowPassHz = 12000.0;
    constexpr double filterQ = 0.70710677;

    // A decaying feedback tail would end in denormal numbers, which many processors handle slowly,
    // so values within 1e-30 of zero become zero.
    float flushTiny (float value) noexcept
    {
        return (value < 1.0e-30f && value > -1.0e-30f) ? 0.0f : value;
    }
}

MDelay::MDelay()
    : lineLeft (lineLength, 0.0f),
      lineRight (lineLength, 0.0f)
{
    mixAmount.reset (441);
    mixAmount.setCurrentAndTargetValue (1.0f);
}

void MDelay::setSampleRate (double rate)
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    writeLeft = 0;
    writeRight = 0;

    mixAmount.reset (rate, 0.01);

    for (auto* section : { &highPassLeft, &highPassRight })
    {
        section->design (MBiquad::Type::highPass, highPassHz, filterQ, rate);
        section->clear();
    }

    for (auto* section : { &lowPassLeft, &lowPassRight })
    {
        section->design (MBiquad::Type::lowPass, lowPassHz, filterQ, rate);
        section->clear();
    }
}

void MDelay::setLengths (int leftSamples, int rightSamples) noexcept
{
    // Length 0 becomes 1, a delay of one sample, and the upper bound keeps the write positions
    // inside the lines.
    lengthLeft = std::clamp (leftSamples, 1, lineLength);
    lengthRight = std::clamp (rightSamples, 1, lineLength);
}

void MDelay::process (float& left, float& right) noexcept
{
    const float outLeft = lineLeft[size_t (writeLeft)];
    const float outRight = lineRight[size_t (writeRight)];

    lineLeft[size_t (writeLeft)] = flushTiny (outLeft * feedback + left);
    lineRight[size_t (writeRight)] = flushTiny (outRight * feedback + right);

    const float m = mixAmount.getNextValue();
    left = (1.0f - m) * left + m * highPassLeft.process (lowPassLeft.process (outLeft));
    right = (1.0f - m) * right + m * highPassRight.process (lowPassRight.process (outRight));

    // A length made shorter than the write position restarts the line at once.
    if (++writeLeft >= lengthLeft)
        writeLeft = 0;
    if (++writeRight >= lengthRight)
        writeRight = 0;
}
