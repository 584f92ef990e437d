#pragma once

/** The built-in speaker-cabinet impulse response, 4352 samples at 44.1 kHz.

    It begins with a short negative dip and a steep rise to its peak of 0.98767 at sample 16,
    followed by a set of damped resonances (a low-end bump near 150 Hz, a broad mid-range and
    presence region from 600 Hz to 3.5 kHz, a roll-off above 5 kHz) that fade to about -90 dB
    by sample 4273; the samples from 4274 on are zero.

    Built once per process by the first call of samples(), which the effects' constructor makes on
    the message thread; afterwards read-only on any thread. */
class MCabinetImpulse
{
public:
    static constexpr int numSamples = 4352;
    static constexpr int soundingSamples = 4274;

    static const float* samples();
};
