/*
 * Brings whole settings records into range in place, one overload of limit() per record type. Each
 * overload passes its fields through the small helpers: limitItem() replaces a bad enumeration
 * value with a fallback, limitMidi() clamps, and within() clamps a float once NaN is ruled out.
 * Fields are treated independently, so their order does not matter and a second pass changes
 * nothing.
 */
#include "SettingsLimits.h"

#include "DefaultSettings.h"
#include "Enumerations.h"

#include <algorithm>
#include <cmath>

namespace SettingsLimits
{
namespace
{
    void limitItem (std::int32_t& value, std::int32_t itemCount, std::int32_t fallback)
    {
        // itemCount is exclusive: with 3 items, 0 to 2 pass, while 3 and -1 give the fallback.
        // Clamping would instead select an unrelated last item.
        if (value < 0 || value >= itemCount)
            value = fallback;
    }

    void limitUnit (float& value, float fallback)
    {
        value = within (value, 0.0f, 1.0f, fallback);
    }

    void limitMidi (std::int32_t& value)
    {
        // There is no fallback here: 200 becomes 127 and -5 becomes 0.
        value = std::clamp (value, 0, 127);
    }
} // namespace

float within (float value, float low, float high, float fallback)
{
    // NaN has to be caught first, because each comparison with it is false and std::clamp would
    // hand it back unchanged. An infinite gain limited to -144 .. 24 gives 24.
    return std::isnan (value) ? fallback : std::clamp (value, low, high);
}

void limit (InstrumentSettings& s)
{
    const InstrumentSettings d = DefaultSettings::newInstrument();

    limitItem (s.interpolation, 3, d.interpolation);
    limitItem (s.velocityCurve, 3, d.velocityCurve);
    limitItem (s.voiceMode, 3, d.voiceMode);
    limitItem (s.lfoShape, 5, d.lfoShape);
    limitItem (s.lfoDestination, 4, d.lfoDestination);
    limitItem (s.lfoDepthSource, 4, d.lfoDepthSource);
    limitItem (s.filterType, 3, d.filterType);
    limitItem (s.delaySync, TempoDivision::numDivisions, d.delaySync);
    limitItem (s.delaySync2, TempoDivision::numDivisions, d.delaySync2);

    s.glideTime = within (s.glideTime, 0.0f, maxGlideMs, d.glideTime);
    s.masterVolume = within (s.masterVolume, minVolumeDb, maxVolumeDb, d.masterVolume);
    s.masterPan = within (s.masterPan, -1.0f, 1.0f, d.masterPan);
    s.lfoRate = within (s.lfoRate, minLfoRateHz, maxLfoRateHz, d.lfoRate);
    s.lfoDepth = within (s.lfoDepth, 0.0f, maxLfoDepth, d.lfoDepth);
    limitUnit (s.reverbSend, d.reverbSend);
    // Integers cannot be NaN, so a plain clamp does without a default. The span may be negative:
    // -90 becomes -60.
    s.velocityFloor = std::clamp (s.velocityFloor, minVelocityFloorDb, maxVelocityFloorDb);
    s.velocitySpan = std::clamp (s.velocitySpan, -maxVelocitySpanDb, maxVelocitySpanDb);
    // A NaN cutoff becomes 1, the top of its range, not the new instrument's value.
    limitUnit (s.filterCutoff, 1.0f);
    limitUnit (s.distortionDrive, d.distortionDrive);
    limitUnit (s.distortionGain, d.distortionGain);
    limitUnit (s.distortionMix, d.distortionMix);
    s.delayTime = within (s.delayTime, 0.0f, maxDelaySeconds, d.delayTime);
    limitUnit (s.delayFeedback, d.delayFeedback);
    limitUnit (s.delayMix, d.delayMix);
    s.chorusFrequency = within (s.chorusFrequency, 0.0f, maxChorusHz, d.chorusFrequency);
    limitUnit (s.chorusMod, d.chorusMod);
    limitUnit (s.chorusMix, d.chorusMix);
    limitUnit (s.reverbSize, d.reverbSize);
    limitUnit (s.reverbDamping, d.reverbDamping);
    limitUnit (s.reverbWidth, d.reverbWidth);
    limitUnit (s.reverbMix, d.reverbMix);
}

void limit (GroupSettings& s)
{
    limitItem (s.triggerMode, 6, TriggerMode::always);
    limitItem (s.zoneSelection, 4, ZoneSelection::stack);
    // Low and high ends are clamped separately and not put in order: 90 .. 20 stays 90 .. 20.
    limitMidi (s.lowKey);
    limitMidi (s.highKey);
    limitMidi (s.lowVelocity);
    limitMidi (s.highVelocity);

    // A NaN scale becomes 1, the factor that leaves the zones' envelope times and sustain
    // unchanged.
    s.attackScale = within (s.attackScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.decayScale = within (s.decayScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.sustainScale = within (s.sustainScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.releaseScale = within (s.releaseScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.releaseTriggerTime = within (s.releaseTriggerTime, 0.0f, maxReleaseTriggerMs, 0.0f);
    s.gain = within (s.gain, minVolumeDb, maxVolumeDb, 0.0f);
    s.outputBus = std::clamp (s.outputBus, 0, maxOutputBus);
    s.pan = within (s.pan, -1.0f, 1.0f, 0.0f);
    s.transpose = within (s.transpose, -maxTransposeSemitones, maxTransposeSemitones, 0.0f);
}

void limit (ZoneSettings& s)
{
    limitMidi (s.rootKey);
    limitMidi (s.lowKey);
    limitMidi (s.highKey);
    limitMidi (s.lowVelocity);
    limitMidi (s.highVelocity);
    limitItem (s.playMode, 3, PlayMode::normal);
    limitItem (s.loopCrossfade, 4, LoopCrossfade::none);

    s.volume = within (s.volume, minZoneVolumeDb, maxZoneVolumeDb, 0.0f);
    s.pan = within (s.pan, -1.0f, 1.0f, 0.0f);
    s.attack = within (s.attack, 0.0f, maxEnvelopeMs, 0.0f);
    s.decay = within (s.decay, 0.0f, maxEnvelopeMs, 0.0f);
    s.sustain = within (s.sustain, minSustainDb, 0.0f, 0.0f);
    // 100 ms is also the release that Zone::attach gives a fresh sample.
    s.release = within (s.release, 0.0f, maxEnvelopeMs, 100.0f);
    s.fineTune = within (s.fineTune, -maxFineTuneCents, maxFineTuneCents, 0.0f);
}
} // namespace SettingsLimits
