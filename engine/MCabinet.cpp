/*
 * Loads the built-in response into the convolver through a temporary copy, which can go after init
 * because the convolver keeps its own taps and spectra.
 */
#include "MCabinet.h"

#include "MCabinetImpulse.h"

#include "Buffer.h"

#include <cstring>

namespace
{
    constexpr size_t headBlockSize = 128;
    constexpr size_t tailBlockSize = 4096;
}

MCabinet::MCabinet()
{
    fftconvolver::Buffer<float> aligned (MCabinetImpulse::numSamples);
    std::memcpy (aligned.data(), MCabinetImpulse::samples(), MCabinetImpulse::numSamples * sizeof (float));
    convolver.init (headBlockSize, tailBlockSize, aligned.data(), aligned.size());
}
