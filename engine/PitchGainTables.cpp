/*
 * Fills two lookup tables once, under a once_flag, and answers ratio and gain queries from them,
 * falling back to std::pow outside their ranges; a lookup made before build() reads zeros.
 */
#include "PitchGainTables.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace PitchGainTables
{
namespace
{
    constexpr int semitoneEntries = 4801; // -24 .. +24 semitones in cents
    constexpr int decibelEntries = 6001;  // -60 .. 0 dB in hundredths

    float semitoneTable[semitoneEntries];
    float decibelTable[decibelEntries];
    std::once_flag built;
} // namespace

void build()
{
    std::call_once (built, [] {
        for (int i = 0; i < semitoneEntries; ++i)
            semitoneTable[i] = (float) std::pow (2.0, (i - 2400) / 1200.0);

        for (int i = 0; i < decibelEntries; ++i)
            decibelTable[i] = (float) std::pow (10.0, (i - 6000) / 2000.0);
    });
}

float semitoneRatio (float semitones)
{
    // For 1.239 semitones the cast gives -123, so entry 2523 is read, the ratio of 1.23 semitones.
    if (semitones >= -24.0f && semitones <= 24.0f)
        return semitoneTable[2400 - (int) (-100.0f * semitones)];

    // NaN fails both comparisons above and would otherwise reach std::pow.
    if (std::isnan (semitones))
        return 1.0f;

    return std::pow (2.0f, std::clamp (semitones, -maxSemitones, maxSemitones) / 12.0f);
}

float decibelGain (float decibels)
{
    if (decibels >= -60.0f && decibels <= 0.0f)
        return decibelTable[6000 - (int) (-100.0f * decibels)];

    if (std::isnan (decibels))
        return 0.0f;

    // The low side needs no limit, as the power just falls toward 0.
    return std::pow (10.0f, std::min (decibels, maxGainDb) / 20.0f);
}
} // namespace PitchGainTables
