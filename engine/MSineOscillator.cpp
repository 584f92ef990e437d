#include "MSineOscillator.h"

#include <cmath>
#include <numbers>

namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
}

void MSineOscillator::setSampleRate (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    updateIncrement();
}

void MSineOscillator::setFrequency (double hz) noexcept
{
    frequencyHz = std::isfinite (hz) ? hz : 0.0;
    updateIncrement();
}

void MSineOscillator::updateIncrement() noexcept
{
    // An increment of a whole turn or more would only alias; fold it back into one turn.
    increment = std::fmod (twoPi * frequencyHz / sampleRate, twoPi);
    if (increment < 0.0)
        increment += twoPi;
}

float MSineOscillator::next() noexcept
{
    const float value = float (std::sin (phase));
    phase += increment;
    if (phase >= twoPi)
        phase -= twoPi;
    return value;
}
