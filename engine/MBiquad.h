#pragma once

/** A second-order low-pass or high-pass section after the audio-EQ-cookbook formulas, designed in
    double precision and run in single precision as direct form I.

    Owned and run by one thread (the audio thread); its owner redesigns it on that thread or while
    rendering is stopped. */
class MBiquad
{
public:
    enum class Type
    {
        lowPass,
        highPass
    };

    /** Computes the coefficients for the frequency (kept below 0.49 times the rate so that the
        section stays stable at any rate); the states are left alone. */
    void design (Type type, double frequencyHz, double q, double sampleRate) noexcept;

    void clear() noexcept;

    float process (float x) noexcept
    {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;

        // A decaying tail goes to zero instead of lingering in the slow subnormal range.
        if (y < 1.0e-30f && y > -1.0e-30f)
            y = 0.0f;

        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};
