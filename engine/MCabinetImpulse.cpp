/*
 * Synthesizes the cabinet response from a stored onset, a Gaussian main lobe, a slow negative
 * swing and decaying sines. The table is computed on first use and then shared by all callers.
 */
#include "MCabinetImpulse.h"

#include <array>
#include <cmath>
#include <numbers>

namespace
{
    // Sets only the pitch of the resonances; the decay and width constants are in samples.
    constexpr double sampleRate = 44100.0;
    constexpr int peakIndex = 16;
    constexpr double peakValue = 0.98767;

    // Covers samples 0 to 15, so the computed part takes over at the peak.
    constexpr float onset[peakIndex] = {
        -0.004242f, -0.006409f, -0.009674f, -0.015442f, -0.023621f, -0.03302f, -0.036438f, -0.027222f,
        -0.007202f, 0.023132f, 0.080261f, 0.177948f, 0.318573f, 0.495636f, 0.692352f, 0.874908f,
    };

    struct Resonance
    {
        double frequencyHz;
        double amplitude;
        // The number of samples in which the amplitude falls to 1/e, about 37 percent.
        double decaySamples;
    };

    // Each starts at the peak with zero phase, so the peak value is the main lobe's alone.
    constexpr Resonance resonances[] = {
        { 2350.0, -0.42, 38.0 },
        { 1250.0, -0.30, 110.0 },
        { 640.0, 0.22, 260.0 },
        { 3500.0, 0.16, 22.0 },
        { 190.0, 0.05, 560.0 },
        { 115.0, -0.035, 700.0 },
        { 5300.0, 0.07, 12.0 },
        { 880.0, -0.12, 180.0 },
    };

    // A slow negative swing after the main lobe that takes out most of the response's DC.
    constexpr double swingDepth = 0.077916;
    constexpr double swingRiseSamples = 3.0;
    constexpr double swingDecaySamples = 90.0;
    constexpr double lobeWidthSamples = 6.0;

    std::array<float, MCabinetImpulse::numSamples> buildResponse()
    {
        std::array<float, MCabinetImpulse::numSamples> response {};

        for (int n = 0; n < peakIndex; ++n)
            response[size_t (n)] = onset[n];

        // Samples from soundingSamples on keep the zeros the array was initialized with.
        for (int n = peakIndex; n < MCabinetImpulse::soundingSamples; ++n)
        {
            const double t = double (n - peakIndex);
            const double lobe = t / lobeWidthSamples;
            // At t = 0 the lobe is 1 and the swing's rise factor is 0, so sample 16 is exactly the
            // scaled peak; by t = 6 the lobe has fallen to 1/e.
            double value = std::exp (-lobe * lobe)
                         - swingDepth * (1.0 - std::exp (-t / swingRiseSamples)) * std::exp (-t / swingDecaySamples);

            for (const auto& r : resonances)
                value += r.amplitude * std::exp (-t / r.decaySamples)
                       * std::sin (2.0 * std::numbers::pi * r.frequencyHz / sampleRate * t);

            response[size_t (n)] = float (peakValue * value);
        }

        return response;
    }
}

const float* MCabinetImpulse::samples()
{
    // A function-local static is initialized once even when threads race to the first call, and
    // the returned pointer stays valid until the program exits.
    static const std::array<float, numSamples> response = buildResponse();
    return response.data();
}
