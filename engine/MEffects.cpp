/*
 * Carries effect settings from whichever thread changes them to the audio thread and runs the main
 * bus through the stages. setEffectParams cleans the settings, stores them in atomics and then
 * moves a version number. processMain compares that number on every sample and, when it differs,
 * hands the stored values to the stages before processing. The on and off switches skip the
 * version and are read directly for each sample. Tempo is only stored, and reaches the delay
 * through the next setEffectParams.
 */
#include "MEffects.h"

#include "instrument/Enumerations.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float maximumDelaySeconds = 8.0f;

    /** A setting brought into its range; a value that is not a number becomes the fallback. */
    float clampSetting (float value, float low, float high, float fallback) noexcept
    {
        // Infinities also take the fallback rather than the nearer bound.
        return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
    }

    constexpr auto relaxed = std::memory_order_relaxed;
}

MEffects::MEffects()
{
    // Every stage ready for the assumed rate of 48 kHz until the engine gives the real one.
    setEffectsSampleRate (sampleRate.load (relaxed));
}

float MEffects::delaySeconds (float delayTime, int division, float bpm, int denominator) noexcept
{
    // The negated comparison also turns away a NaN tempo, and the division check keeps the table
    // index in range.
    if (division < 1 || division >= TempoDivision::numDivisions || ! (bpm > 0.0f) || denominator <= 0)
        return delayTime;

    // The numerator is a whole note: at 120 bpm with denominator 4 it lasts 4 * 60 / 120 = 2
    // seconds, so a divisor of 4 gives 0.5 seconds.
    return float (denominator) * 60.0f / bpm / float (TempoDivision::divisors[division]);
}

void MEffects::setEffectParams (InstrumentSettings& settings) noexcept
{
    const bool distortion = settings.distortionOn != 0;
    const bool delayStage = settings.delayOn != 0;
    const bool chorusStage = settings.chorusOn != 0;
    bool reverbStage = settings.reverbOn != 0;

    if (! reverbStage && settings.reverbSend > 0.0f)
    {
        // settings.reverbOn itself stays 0, so the next call decides again from the send: a new
        // amount replaces the mix, and a send of 0 switches the reverb off.
        reverbStage = true;
        settings.reverbMix = settings.reverbSend;
        settings.reverbDamping = 1.0f;
        settings.reverbSize = 0.6f;
        settings.reverbWidth = 0.7f;
    }

    // Values are stored only for a stage that is on; a stage that is off keeps the last ones it
    // was given.
    if (distortion)
    {
        pendingDrive.store (clampSetting (settings.distortionDrive, 0.0f, 1.0f, 1.0f), relaxed);
        pendingInputGain.store (clampSetting (settings.distortionGain, 0.0f, 1.0f, 0.7f), relaxed);
        pendingDistortionMix.store (clampSetting (settings.distortionMix, 0.0f, 1.0f, 0.5f), relaxed);
    }

    if (delayStage)
    {
        const float bpm = tempoBpm.load (relaxed);
        const int denominator = timeSignatureDenominator.load (relaxed);
        const float leftSeconds = delaySeconds (settings.delayTime, settings.delaySync, bpm, denominator);
        const float rightSeconds = delaySeconds (settings.delayTime, settings.delaySync2, bpm, denominator);

        // A time beyond the lines keeps the previous one; a negative time is no delay.
        if (std::isfinite (leftSeconds) && leftSeconds <= maximumDelaySeconds)
            pendingDelayLeftSeconds.store (std::max (leftSeconds, 0.0f), relaxed);
        if (std::isfinite (rightSeconds) && rightSeconds <= maximumDelaySeconds)
            pendingDelayRightSeconds.store (std::max (rightSeconds, 0.0f), relaxed);

        pendingDelayFeedback.store (clampSetting (settings.delayFeedback, 0.0f, 1.0f, 0.0f), relaxed);
        pendingDelayMix.store (clampSetting (settings.delayMix, 0.0f, 1.0f, 0.5f), relaxed);
    }

    if (chorusStage)
    {
        const float hz = clampSetting (settings.chorusFrequency, 0.0f, 20.0f, 0.5f);
        pendingChorusLeftHz.store (hz, relaxed);
        // The right side runs a fifth faster, 0.6 Hz against 0.5 Hz, so the two sides drift in and
        // out of step.
        pendingChorusRightHz.store (hz * 1.2f, relaxed);
        pendingChorusDepth.store (clampSetting (settings.chorusMod, 0.0f, 1.0f, 0.5f), relaxed);
        pendingChorusMix.store (clampSetting (settings.chorusMix, 0.0f, 1.0f, 0.5f), relaxed);
    }

    if (reverbStage)
    {
        pendingRoomSize.store (clampSetting (settings.reverbSize, 0.0f, 1.0f, 0.6f), relaxed);
        pendingDamping.store (clampSetting (settings.reverbDamping, 0.0f, 1.0f, 1.0f), relaxed);
        pendingReverbMix.store (clampSetting (settings.reverbMix, 0.0f, 1.0f, 0.5f), relaxed);
        pendingWidth.store (clampSetting (settings.reverbWidth, 0.0f, 1.0f, 0.7f), relaxed);
    }

    distortionOn.store (distortion, relaxed);
    cabinetOn.store (settings.cabinetOn != 0, relaxed);
    delayOn.store (delayStage, relaxed);
    chorusOn.store (chorusStage, relaxed);
    reverbOn.store (reverbStage, relaxed);

    // The release pairs with the acquire in processMain: an audio thread that sees the new number
    // also sees the values stored above. It has to stay after those stores.
    pendingVersion.fetch_add (1, std::memory_order_release);
}

void MEffects::setEffectsSampleRate (double rate)
{
    // Written as a negation so that NaN falls back as well.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 44100.0;

    sampleRate.store (rate, relaxed);

    reverb.setSampleRate (rate);
    reverb.reset();
    chorus.setSampleRate (rate);
    distortionLeft.setSampleRate (rate);
    distortionRight.setSampleRate (rate);
    delay.setSampleRate (rate);

    // Delay lengths in samples and oscillator increments depend on the rate.
    appliedVersion = pendingVersion.load (std::memory_order_acquire);
    applyPendingSettings();
}

void MEffects::setTempo (float bpm, int denominator) noexcept
{
    tempoBpm.store (bpm, relaxed);
    timeSignatureDenominator.store (denominator, relaxed);
}

// Hands over the whole set whichever value changed. This is cheap for the drive, since setDrive
// returns early when it is unchanged.
void MEffects::applyPendingSettings() noexcept
{
    const double rate = sampleRate.load (relaxed);

    distortionLeft.setDrive (pendingDrive.load (relaxed));
    distortionRight.setDrive (pendingDrive.load (relaxed));
    distortionLeft.setInputGain (pendingInputGain.load (relaxed));
    distortionRight.setInputGain (pendingInputGain.load (relaxed));
    distortionLeft.setMix (pendingDistortionMix.load (relaxed));
    distortionRight.setMix (pendingDistortionMix.load (relaxed));

    // Seconds become whole samples at the current rate, 0.5 seconds at 48000 giving 24000.
    // setLengths raises a result of 0 to 1.
    delay.setLengths (int (pendingDelayLeftSeconds.load (relaxed) * float (rate)),
                      int (pendingDelayRightSeconds.load (relaxed) * float (rate)));
    delay.setFeedback (pendingDelayFeedback.load (relaxed));
    delay.setMix (pendingDelayMix.load (relaxed));

    chorus.setFrequencies (pendingChorusLeftHz.load (relaxed), pendingChorusRightHz.load (relaxed));
    chorus.setDepth (pendingChorusDepth.load (relaxed));
    chorus.setMix (pendingChorusMix.load (relaxed));

    juce::Reverb::Parameters parameters;
    parameters.roomSize = pendingRoomSize.load (relaxed);
    parameters.damping = pendingDamping.load (relaxed);
    parameters.wetLevel = pendingReverbMix.load (relaxed);
    // Wet and dry add up to 1, so a reverb mix of 1 removes the dry signal.
    parameters.dryLevel = 1.0f - parameters.wetLevel;
    parameters.width = pendingWidth.load (relaxed);
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);
}

void MEffects::processMain (float& left, float& right) noexcept
{
    const auto version = pendingVersion.load (std::memory_order_acquire);
    // Tested for difference rather than order, so the counter may wrap round. Several changes
    // between two samples cost one update.
    if (version != appliedVersion)
    {
        appliedVersion = version;
        applyPendingSettings();
    }

    if (distortionOn.load (relaxed))
    {
        left = distortionLeft.process (left);
        right = distortionRight.process (right);
    }

    if (cabinetOn.load (relaxed))
    {
        left = cabinetLeft.process (left);
        right = cabinetRight.process (right);
    }

    if (delayOn.load (relaxed))
        delay.process (left, right);

    if (chorusOn.load (relaxed))
        chorus.process (left, right);

    if (reverbOn.load (relaxed))
        reverb.processStereo (&left, &right, 1);
}
