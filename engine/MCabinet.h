#pragma once

#include "ImprovConv.h"

/** The speaker-cabinet simulation of one channel: the built-in cabinet impulse response applied
    by a two-stage convolver (head blocks of 128, tail blocks of 4096) without latency, with an
    input gain of 0.02 and an output gain of 2.7.

    Constructed on the message thread (it allocates the convolver); process runs on the audio
    thread. */
class MCabinet
{
public:
    static constexpr float inputGain = 0.02f;
    static constexpr float outputGain = 2.7f;

    MCabinet();

    float process (float x) noexcept
    {
        float sample = x * inputGain;
        convolver.process (&sample, &sample, 1);
        return sample * outputGain;
    }

    const fftconvolver::ImprovConv& impulseConvolver() const noexcept { return convolver; }

private:
    fftconvolver::ImprovConv convolver;
};
