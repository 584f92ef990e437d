/*
 * Splits a tuning between root key and fine tune, and computes the level that makes up for
 * one-sided panning.
 */
#include "ZoneTuning.h"

#include "instrument/SettingsLimits.h"

#include <algorithm>
#include <cmath>

bool ZoneTuning::apply (ZoneSettings& zone, double cents)
{
    constexpr double limit = SettingsLimits::maxFineTuneCents;
    // With a limit of 1200, 1250 cents at root key 60 become 1150 at 59.
    while (cents > limit && zone.rootKey > 0)
        cents -= 100.0, --zone.rootKey;
    while (cents < -limit && zone.rootKey < 127)
        cents += 100.0, ++zone.rootKey;

    zone.fineTune = (float) std::clamp (cents, -limit, limit);
    return cents >= -limit && cents <= limit;
}

double ZoneTuning::monoPanPowerDb (double pan)
{
    const double p = std::clamp (pan, -1.0, 1.0);
    const double left = p <= 0.0 ? 1.0 : 1.0 - p;
    const double right = p <= 0.0 ? 1.0 + p : 1.0;
    // At the centre both sides are 1, giving about -3.01 dB; panned hard, 0 dB.
    return -10.0 * std::log10 (left * left + right * right);
}
