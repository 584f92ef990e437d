#pragma once

#include <numbers>

/** A sine oscillator for modulation: each call returns sin (phase) and then advances the phase by
    2 pi frequency / rate, kept within [0, 2 pi).

    Owned and run by one thread (the audio thread); its owner changes it on that thread or while
    rendering is stopped. */
class MSineOscillator
{
public:
    void setSampleRate (double rate) noexcept;
    void setFrequency (double hz) noexcept;

    float next() noexcept;

private:
    void updateIncrement() noexcept;

    double frequencyHz = 440.0;
    double phase = 0.0;
    double sampleRate = 44100.0;
    double increment = 2.0 * std::numbers::pi * 440.0 / 44100.0;
};
