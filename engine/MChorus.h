#pragma once

#include "MSineOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The stereo chorus: each channel reads its line at a delay of 100 to 311 samples swept by its
    own sine oscillator (the right one 1.2 times faster), and each line takes its own input plus
    0.45 of the other channel's delayed signal.

    Constructed on the message thread. setSampleRate runs while rendering is stopped (it
    reallocates the lines); the setters and process run on the audio thread. */
class MChorus
{
public:
    MChorus();

    /** Lines of a tenth of a second (at least 512 samples), cleared. The oscillators keep their
        frequencies and take the new rate. */
    void setSampleRate (double rate);

    void setFrequencies (double leftHz, double rightHz) noexcept;
    void setDepth (float depth) noexcept { depthAmount.setTargetValue (depth); }
    void setMix (float mix) noexcept { mixAmount.setTargetValue (mix); }

    void process (float& left, float& right) noexcept;

private:
    float readLine (const std::vector<float>& line, float delaySamples) const noexcept;

    static constexpr float baseDelayFactor = 0.5f;
    static constexpr float crossFeedback = 0.45f;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> depthAmount;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixAmount;
    MSineOscillator oscillatorLeft;
    MSineOscillator oscillatorRight;
    std::vector<float> lineLeft;
    std::vector<float> lineRight;
    int writeIndex = 0;
};
