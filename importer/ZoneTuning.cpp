#include "ZoneTuning.h"

#include "instrument/SettingsLimits.h"

#include <algorithm>

bool ZoneTuning::apply (ZoneSettings& zone, double cents)
{
    constexpr double limit = SettingsLimits::maxFineTuneCents;
    while (cents > limit && zone.rootKey > 0)
        cents -= 100.0, --zone.rootKey;
    while (cents < -limit && zone.rootKey < 127)
        cents += 100.0, ++zone.rootKey;

    zone.fineTune = (float) std::clamp (cents, -limit, limit);
    return cents >= -limit && cents <= limit;
}
