/*
 * Hands filter settings from the thread that changes them to the audio thread, which designs both
 * channels' sections itself when it sees a new request number.
 */
#include "MMasterFilter.h"

#include "instrument/Enumerations.h"

#include <algorithm>
#include <cmath>

double MMasterFilter::cutoffHz (float cutoff) noexcept
{
    // NaN would pass through the clamp unchanged, so a non-finite cutoff is read as 1, which is
    // 20000 Hz; 0.5 gives 10010 Hz.
    const float value = std::isfinite (cutoff) ? std::clamp (cutoff, 0.0f, 1.0f) : 1.0f;
    return double (value) * 19980.0 + 20.0;
}

void MMasterFilter::setMasterFilter (int type, float cutoff, double sampleRate) noexcept
{
    requestedType.store (type, std::memory_order_relaxed);
    requestedCutoff.store (cutoff, std::memory_order_relaxed);
    requestedSampleRate.store (sampleRate, std::memory_order_relaxed);
    // Last, and with release order: a reader that sees the new number also sees the three values
    // stored above.
    requestVersion.fetch_add (1, std::memory_order_release);
}

void MMasterFilter::applyRequest (std::uint32_t version) noexcept
{
    appliedVersion = version;

    const int type = requestedType.load (std::memory_order_relaxed);
    if (type != FilterType::lowPass && type != FilterType::highPass)
    {
        activeType = 0;
        return;
    }

    const auto sectionType = type == FilterType::lowPass ? MBiquad::Type::lowPass : MBiquad::Type::highPass;
    const double frequency = cutoffHz (requestedCutoff.load (std::memory_order_relaxed));
    const double sampleRate = requestedSampleRate.load (std::memory_order_relaxed);

    leftSection.design (sectionType, frequency, 1.0, sampleRate);
    rightSection.design (sectionType, frequency, 1.0, sampleRate);
    activeType = type;
}
