#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The distortion of one channel: the input, interpolated to eight times the sample rate and
    scaled by the smoothed input gain, passes a drive filter (the bilinear transform of a
    tone-shaping network whose resistance follows the drive), a diode-pair clipper and a
    first-order low-pass at the original Nyquist frequency; the last of the eight results,
    raised by a fixed make-up gain, is mixed with the dry input.

    Owned and run by the audio thread. setSampleRate runs while rendering is stopped; the other
    setters run on the audio thread when the effects take up new settings. */
class MDistortion
{
public:
    MDistortion();

    /** Redesigns the low-pass and the drive filter for the rate and clears the drive filter. */
    void setSampleRate (double rate) noexcept;

    /** Redesigns the drive filter when the drive (0 .. 1) differs from the one in use. */
    void setDrive (float drive) noexcept;

    void setInputGain (float gain) noexcept { inputGain.setTargetValue (gain); }
    void setMix (float mix) noexcept { mixAmount.setTargetValue (mix); }

    float process (float x) noexcept;

private:
    void designDriveFilter() noexcept;
    void designLowPass (double cutoffHz, double rate) noexcept;

    static constexpr int oversampling = 8;
    static constexpr float makeUpGain = 6.2215986f * 0.38f;

    const float* clipperTable;
    float previousInput = 0.0f;

    // Drive filter, normalised by its a0.
    float driveB0 = 1.0f, driveB1 = 0.0f, driveB2 = 0.0f, driveA1 = 0.0f, driveA2 = 0.0f;
    float driveX1 = 0.0f, driveX2 = 0.0f, driveY1 = 0.0f, driveY2 = 0.0f;

    // First-order low-pass at eight times the rate.
    float lowB0 = 1.0f, lowB1 = 0.0f, lowA1 = 0.0f;
    float lowX1 = 0.0f, lowY1 = 0.0f;

    float driveInUse = 0.9f;
    double driveFilterRate = 44100.0;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixAmount;
};
