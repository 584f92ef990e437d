#pragma once

/** The instrument's low-frequency oscillator, advanced once per output sample.

    Until the wave tables exist it is silent: tick() returns 0 whatever the shape and rate.
    tick() runs on the audio thread; the setters run in recompute on any thread. */
class MLFO
{
public:
    virtual ~MLFO() = default;

    void setShape (int shape) { currentShape = shape; }
    void setRate (float hz) { rateHz = hz; }
    void setSampleRate (float rate) { sampleRate = rate > 0.0f ? rate : 44100.0f; }
    float tick() { return 0.0f; }

    /** The 0 .. 1 value of a velocity on curve 0 "Normal", 1 "Weak" or 2 "Strong" (any other
        curve reads as "Weak"). Any thread. */
    static float velocityCurveValue (int curve, int velocity);

private:
    int currentShape = 0;
    float rateHz = 3.0f;
    float sampleRate = 44100.0f;
};
