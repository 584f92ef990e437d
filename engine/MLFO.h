#pragma once

#include <atomic>
#include <cstdint>

/** The instrument's one low-frequency oscillator, advanced once per output sample. It runs
    freely: notes never reset its phase.

    The phase is 8.24 fixed point: the top 8 bits index a 256-entry wave table (plus one guard
    entry, so that the neighbour of the last entry never wraps), the low 24 bits are the fraction
    for linear interpolation; the phase wraps naturally at 2^32.

    Threads: tick() runs on the audio thread; setShape() and setRate() run in the engine's
    recompute on whichever thread changed a setting. A shape change fills the table the audio
    thread is not reading and then publishes it, so a tick never mixes two shapes. */
class MLFO
{
public:
    static constexpr int tableSize = 256;

    MLFO();
    virtual ~MLFO() = default;

    /** Fills the wave table for a shape (0 triangle, 1 sine, 2 saw, 3 square, 4 exponent); the
        shape in use and any other value leave the table as it is. Any thread. */
    void setShape (int shape);

    /** Phase increment for a rate in Hz at the current sample rate. Any thread. */
    void setRate (float hz);

    /** Rate <= 0 falls back to 44100 Hz; the increment follows at the next setRate. */
    void setSampleRate (float rate) { sampleRate = rate > 0.0f ? rate : 44100.0f; }

    /** Audio thread: the output at the current phase, then one step of the phase. */
    float tick()
    {
        const float* table = tables[activeTable.load (std::memory_order_acquire)];
        const std::uint32_t index = phase >> 24;
        const float fraction = (float) (phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        output = (1.0f - fraction) * table[index] + fraction * table[index + 1];
        phase += increment.load (std::memory_order_relaxed);
        return output;
    }

    std::uint32_t phaseIncrement() const { return increment.load (std::memory_order_relaxed); }
    /** Entry i (0 .. 256) of the table in use. */
    float tableEntry (int i) const { return tables[activeTable.load (std::memory_order_acquire)][i]; }

    /** The 0 .. 1 value of a velocity on curve 0 "Normal", 1 "Weak" or 2 "Strong" (any other
        curve reads as "Weak"). Any thread. */
    static float velocityCurveValue (int curve, int velocity);

private:
    // Written by setSampleRate (audio thread, before rendering), read by setRate.
    float sampleRate = 44100.0f;
    // Audio thread only.
    std::uint32_t phase = 0;
    // Written by setRate (any thread), read by tick.
    std::atomic<std::uint32_t> increment { 0 };
    // Two tables: setShape fills the one tick is not reading, then switches activeTable.
    float tables[2][tableSize + 1] {};
    std::atomic<int> activeTable { 0 };
    std::atomic<int> currentShape { -1 };
    // Audio thread only.
    float output = 0.0f;
};
