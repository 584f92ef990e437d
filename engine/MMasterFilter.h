#pragma once

#include "MBiquad.h"

#include <atomic>
#include <cstdint>

/** The master filter of the main bus: a low-pass or high-pass section per channel with Q = 1 at
    20 + 19980 x cutoff Hz. Its states are never cleared, so a new design takes over smoothly.

    setMasterFilter runs on any thread (the engine's recompute); process runs on the audio
    thread, which takes up a new design at its next sample. */
class MMasterFilter
{
public:
    /** type is a FilterType: "Low Pass" or "High Pass" designs the sections, "None" (or anything
        else) makes process pass the samples through. cutoff is the 0 .. 1 setting. */
    void setMasterFilter (int type, float cutoff, double sampleRate) noexcept;

    void process (float& left, float& right) noexcept
    {
        const auto version = requestVersion.load (std::memory_order_acquire);
        if (version != appliedVersion)
            applyRequest (version);

        if (activeType != 0)
        {
            left = leftSection.process (left);
            right = rightSection.process (right);
        }
    }

private:
    static double cutoffHz (float cutoff) noexcept;

    void applyRequest (std::uint32_t version) noexcept;

    // Written by setMasterFilter (any thread), read by the audio thread once the version moves.
    std::atomic<int> requestedType { 0 };
    std::atomic<float> requestedCutoff { 1.0f };
    std::atomic<double> requestedSampleRate { 44100.0 };
    std::atomic<std::uint32_t> requestVersion { 0 };

    // Audio thread only.
    std::uint32_t appliedVersion = 0;
    int activeType = 0;
    MBiquad leftSection;
    MBiquad rightSection;
};
