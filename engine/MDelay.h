#pragma once

#include "MBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The stereo delay: a line per channel of up to 8 seconds at 192 kHz with unfiltered feedback,
    and a wet path through a 12 kHz low-pass and a 150 Hz high-pass mixed with the dry signal.

    Constructed on the message thread (it allocates the lines). setSampleRate runs while rendering
    is stopped; the setters and process run on the audio thread. */
class MDelay
{
public:
    static constexpr int lineLength = 1536000;

    MDelay();

    /** Clears the lines, the write positions and the filters, and redesigns the filters. */
    void setSampleRate (double rate);

    /** Delay lengths in samples, kept within 1 .. lineLength. */
    void setLengths (int leftSamples, int rightSamples) noexcept;
    void setFeedback (float amount) noexcept { feedback = amount; }
    void setMix (float mix) noexcept { mixAmount.setTargetValue (mix); }

    void process (float& left, float& right) noexcept;

private:
    int writeLeft = 0;
    int writeRight = 0;
    int lengthLeft = 1;
    int lengthRight = 1;
    float feedback = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixAmount;
    std::vector<float> lineLeft;
    std::vector<float> lineRight;
    MBiquad highPassLeft;
    MBiquad highPassRight;
    MBiquad lowPassLeft;
    MBiquad lowPassRight;
};
