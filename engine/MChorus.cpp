/*
 * Produces a stereo chorus from two delay lines read at oscillator-swept distances. Each sample
 * reads both lines, writes the input plus the other side's delayed signal, and blends dry with
 * delayed. The lines have equal length and share one write index.
 */
#include "MChorus.h"

#include <algorithm>

namespace
{
    constexpr int smoothingSteps = 441;
    constexpr int minimumLineLength = 512;   // above the longest sweep of 311 samples

    float flushTiny (float value) noexcept
    {
        return (value < 1.0e-30f && value > -1.0e-30f) ? 0.0f : value;
    }
}

MChorus::MChorus()
{
    depthAmount.reset (smoothingSteps);
    mixAmount.reset (smoothingSteps);
    setSampleRate (44100.0);
    setFrequencies (0.7, 0.9);
}

void MChorus::setSampleRate (double rate)
{
    // A tenth of a second: 4410 samples at 44100 Hz. A rate of 0 or less falls back to the
    // minimum.
    const int length = std::max (minimumLineLength, rate > 0.0 ? int (rate * 0.1) : 0);
    lineLeft.assign (size_t (length), 0.0f);
    lineRight.assign (size_t (length), 0.0f);
    writeIndex = 0;

    oscillatorLeft.setSampleRate (rate);
    oscillatorRight.setSampleRate (rate);
}

void MChorus::setFrequencies (double leftHz, double rightHz) noexcept
{
    oscillatorLeft.setFrequency (leftHz);
    oscillatorRight.setFrequency (rightHz);
}

float MChorus::readLine (const std::vector<float>& line, float delaySamples) const noexcept
{
    const int size = int (line.size());
    // With 4410 samples, write index 10 and a delay of 200, the position wraps from -190 to 4220.
    float position = float (writeIndex) - delaySamples;
    if (position < 0.0f)
        position += float (size);

    // Rounding can bring a wrapped position up to size itself; the index then stays at the last
    // sample with a fraction of 1, which yields line[0].
    const int index = std::clamp (int (position), 0, size - 1);
    const float fraction = position - float (index);

    if (std::abs (fraction) < 1.0f / 8388608.0f)
        return line[size_t (index)];

    const float current = line[size_t (index)];
    const float next = line[size_t (index + 1 < size ? index + 1 : 0)];
    return current + (next - current) * fraction;
}

void MChorus::process (float& left, float& right) noexcept
{
    const float depth = depthAmount.getNextValue();
    const float sweepLeft = oscillatorLeft.next();
    const float sweepRight = oscillatorRight.next();

    const float delayLeft = baseDelayFactor * 200.0f + (sweepLeft + 1.01f) * depth * 100.0f + 0.002f;
    const float delayRight = baseDelayFactor * 220.0f + (sweepRight + 1.01f) * depth * 100.0f + 0.0015f;

    const float delayedLeft = readLine (lineLeft, delayLeft);
    const float delayedRight = readLine (lineRight, delayRight);

    // Both lines were read before either is written, so the feedback is symmetric. Flushing keeps
    // a fading loop out of the slow subnormal range.
    lineLeft[size_t (writeIndex)] = flushTiny (left + crossFeedback * delayedRight);
    lineRight[size_t (writeIndex)] = flushTiny (right + crossFeedback * delayedLeft);
    if (++writeIndex >= int (lineLeft.size()))
        writeIndex = 0;

    const float m = mixAmount.getNextValue();
    left = (1.0f - m) * left + m * delayedLeft;
    right = (1.0f - m) * right + m * delayedRight;
}
