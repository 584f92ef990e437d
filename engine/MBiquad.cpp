/*
 * Derives normalized low-pass or high-pass coefficients and clears the filter's memory, leaving
 * the running to process.
 */
#include "MBiquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void MBiquad::design (Type type, double frequencyHz, double q, double sampleRate) noexcept
{
    // Written as negated comparisons so that NaN is refused too; the previous coefficients then
    // stay in force.
    if (! (sampleRate > 0.0) || ! (q > 0.0) || ! std::isfinite (frequencyHz))
        return;

    const double f = std::clamp (frequencyHz, 1.0, 0.49 * sampleRate);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    double nb0, nb1;
    if (type == Type::lowPass)
    {
        // At 0 Hz numerator and denominator both sum to 2 (1 - cosW), giving unity gain.
        nb0 = (1.0 - cosW) / 2.0;
        nb1 = 1.0 - cosW;
    }
    else
    {
        nb0 = (1.0 + cosW) / 2.0;
        nb1 = -(1.0 + cosW);
    }

    b0 = float (nb0 / a0);
    b1 = float (nb1 / a0);
    b2 = float (nb0 / a0);
    a1 = float (-2.0 * cosW / a0);
    a2 = float ((1.0 - alpha) / a0);
}

void MBiquad::clear() noexcept
{
    x1 = x2 = y1 = y2 = 0.0f;
}
