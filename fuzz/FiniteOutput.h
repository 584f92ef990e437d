/*
 * Turns a broken invariant into a process abort. One function walks the settings from the
 * instrument down through its groups to their zones, reading only, and another scans rendered
 * channels; both send each comparison through require, so the first failure ends the process and
 * later ones go unreported. The settings check belongs after a load or a state restore, the sample
 * check after each rendered block.
 */
#pragma once

// Checks shared by the fuzz targets: after any input, the instrument's settings hold finite
// values within their ranges, and a few rendered blocks hold finite samples only. A failed check
// aborts, which libFuzzer reports as a crash with the input that caused it.

#include "instrument/Group.h"
#include "instrument/MInstrument.h"
#include "instrument/SettingsLimits.h"
#include "instrument/Zone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzchecks
{
inline void require (bool holds, const char* what)
{
    if (! holds)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        // The abort is unconditional, unlike assert, which disappears when NDEBUG is defined.
        std::abort();
    }
}

// Both ends count as inside, and with finite bounds an infinity fails as well as NaN.
inline bool within (float value, float low, float high)
{
    return value >= low && value <= high; // false for NaN
}

inline void requireSettingsInRange (const MInstrument& instrument)
{
    using namespace SettingsLimits;
    const InstrumentSettings& s = instrument.settings;
    require (within (s.masterVolume, minVolumeDb, maxVolumeDb), "masterVolume");
    require (within (s.masterPan, -1.0f, 1.0f), "masterPan");
    require (within (s.glideTime, 0.0f, maxGlideMs), "glideTime");
    require (within (s.lfoRate, minLfoRateHz, maxLfoRateHz), "lfoRate");
    require (within (s.lfoDepth, 0.0f, maxLfoDepth), "lfoDepth");
    require (within (s.chorusFrequency, 0.0f, maxChorusHz), "chorusFrequency");
    require (s.velocityFloor >= minVelocityFloorDb && s.velocityFloor <= maxVelocityFloorDb, "velocityFloor");
    // The span may be negative, so its limits mirror each other around zero.
    require (s.velocitySpan >= -maxVelocitySpanDb && s.velocitySpan <= maxVelocitySpanDb, "velocitySpan");
    require (within (s.filterCutoff, 0.0f, 1.0f), "filterCutoff");
    require (within (s.delayTime, 0.0f, maxDelaySeconds), "delayTime");

    // These twelve settings share the range 0 to 1 and one message, so the printed text does not
    // tell which of them failed.
    for (const float unit : { s.reverbSend, s.distortionDrive, s.distortionGain, s.distortionMix, s.delayFeedback, s.delayMix,
                              s.chorusMod, s.chorusMix, s.reverbSize, s.reverbDamping, s.reverbWidth, s.reverbMix })
        require (within (unit, 0.0f, 1.0f), "effect setting");

    for (int g = 0; g < instrument.groupCount(); ++g)
    {
        const Group& group = *instrument.groupAt (g);
        const GroupSettings& gs = group.settings;
        require (within (gs.gain, minVolumeDb, maxVolumeDb), "group gain");
        require (within (gs.pan, -1.0f, 1.0f), "group pan");
        require (within (gs.transpose, -maxTransposeSemitones, maxTransposeSemitones), "group transpose");
        for (const float scale : { gs.attackScale, gs.decayScale, gs.sustainScale, gs.releaseScale })
            require (within (scale, 0.0f, maxEnvelopeScale), "group envelope scale");
        require (within (gs.releaseTriggerTime, 0.0f, maxReleaseTriggerMs), "group release trigger time");
        // maxOutputBus is itself a valid bus number, the last one counting from 0.
        require (gs.outputBus >= 0 && gs.outputBus <= maxOutputBus, "group output bus");

        for (int z = 0; z < group.zoneCount(); ++z)
        {
            const ZoneSettings& zs = group.zoneAt (z)->settings;
            require (within (zs.volume, minZoneVolumeDb, maxZoneVolumeDb), "zone volume");
            require (within (zs.pan, -1.0f, 1.0f), "zone pan");
            for (const float ms : { zs.attack, zs.decay, zs.release })
                require (within (ms, 0.0f, maxEnvelopeMs), "zone envelope time");
            // Sustain can only lower the level: 0 dB is full level and the upper limit.
            require (within (zs.sustain, minSustainDb, 0.0f), "zone sustain");
            require (within (zs.fineTune, -maxFineTuneCents, maxFineTuneCents), "zone fine tune");
            require (zs.rootKey >= 0 && zs.rootKey <= 127, "zone root key");
        }
    }
}

/** Requires every sample of a rendered block to be finite. */
inline void requireFinite (const std::vector<std::vector<float>>& channels)
{
    // Only finiteness is tested, so a sample of 100.0 passes however loud it is; a block without
    // channels or samples passes too.
    for (const auto& channel : channels)
        for (const float value : channel)
            require (std::isfinite (value), "non-finite output sample");
}
} // namespace fuzzchecks
