/*
 * Distorts one sample at a time by running eight interpolated steps through the drive filter, the
 * clipper table and a low-pass, and keeping the last result. The filter memories and the previous
 * input carry over between calls, so each channel needs its own object. The setters only move
 * smoothing targets or redesign coefficients, and process takes both up from its next call.
 */
#include "MDistortion.h"

#include "MClipperTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    constexpr int smoothingSteps = 441;
    constexpr float clipperLimit = 4.5f;

    float flushTiny (float value) noexcept
    {
        return (value < 1.0e-30f && value > -1.0e-30f) ? 0.0f : value;
    }
}

MDistortion::MDistortion()
    : clipperTable (MClipperTable::values())
{
    // The gain advances on each of the eight steps and the mix once per sample, so 441 steps last
    // about 55 samples for the gain and 441 for the mix.
    inputGain.reset (smoothingSteps);
    inputGain.setCurrentAndTargetValue (1.0f);
    mixAmount.reset (smoothingSteps);
    mixAmount.setCurrentAndTargetValue (1.0f);

    designDriveFilter();
    designLowPass (22050.0, 44100.0 * oversampling);
}

void MDistortion::setSampleRate (double rate) noexcept
{
    designLowPass (rate / 2.0, rate * oversampling);
    driveFilterRate = rate;
    designDriveFilter();
    driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
}

void MDistortion::setDrive (float drive) noexcept
{
    if (drive == driveInUse)
        return;

    driveInUse = drive;
    designDriveFilter();
}

// Transforms (1 + t1 s + t2 s²) / (1 + t3 s + t2 s²), which has unit gain at both ends of the
// spectrum and peaks at t1 / t3 between them. Drive 1 gives r = 4700 and a peak near 205; drive 0
// gives a peak near 2.
void MDistortion::designDriveFilter() noexcept
{
    const double d = double (driveInUse);
    const double r = (1.0 - d) * 1.0e6 + 4700.0;
    const double c = 0.047e-6;
    const double t3 = r * c + 1.0e-5;
    const double t1 = 1.0e6 * c + t3;
    const double t2 = 1.0e-5 * r * c;
    const double k = 2.0 * oversampling * driveFilterRate;
    const double kk = k * k;

    const double b0 = 1.0 + t1 * k + t2 * kk;
    const double b1 = 2.0 - 2.0 * t2 * kk;
    const double b2 = 1.0 - t1 * k + t2 * kk;
    const double a0 = 1.0 + t3 * k + t2 * kk;
    const double a1 = 2.0 - 2.0 * t2 * kk;
    const double a2 = 1.0 - t3 * k + t2 * kk;

    driveB0 = float (b0 / a0);
    driveB1 = float (b1 / a0);
    driveB2 = float (b2 / a0);
    driveA1 = float (a1 / a0);
    driveA2 = float (a2 / a0);
}

void MDistortion::designLowPass (double cutoffHz, double rate) noexcept
{
    // With the cutoff at a sixteenth of the rate, k is about 5.03, lowB0 0.166 and lowA1 -0.668,
    // whatever the sample rate.
    const double k = 1.0 / std::tan (std::numbers::pi * cutoffHz / rate);
    lowB0 = float (1.0 / (1.0 + k));
    lowB1 = lowB0;
    lowA1 = float ((1.0 - k) / (1.0 + k));
}

float MDistortion::process (float x) noexcept
{
    float out = 0.0f;

    for (int n = 1; n <= oversampling; ++n)
    {
        const float g = inputGain.getNextValue();
        // Step 8 lands exactly on x, so the next call can interpolate from it.
        const float u = 1.5f * g * (previousInput + (x - previousInput) * float (n) / float (oversampling));

        const float y = flushTiny (driveB0 * u + driveB1 * driveX1 + driveB2 * driveX2 - driveA1 * driveY1 - driveA2 * driveY2);
        driveX2 = driveX1;
        driveX1 = u;
        driveY2 = driveY1;
        driveY1 = y;

        // Written so that a NaN also ends on a bound and the table index always stays in range.
        float clipped = y < clipperLimit ? y : clipperLimit;
        clipped = clipped > -clipperLimit ? clipped : -clipperLimit;
        const float s = MClipperTable::lookup (clipperTable, clipped);

        const float z = flushTiny (lowB0 * s + lowB1 * lowX1 - lowA1 * lowY1);
        lowX1 = s;
        lowY1 = z;
        out = z;
    }

    previousInput = x;
    const float m = mixAmount.getNextValue();
    return (1.0f - m) * x + m * out * makeUpGain;
}
