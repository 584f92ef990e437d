#pragma once

/** Process-wide conversion tables: semitones to frequency ratio in steps of one cent within
    +-24 semitones, and decibels to linear gain in steps of 0.01 dB within -60 .. 0 dB.
    build() runs once per process, from the first instrument's constructor (message thread);
    the lookups are then safe on any thread and allocate nothing. */
namespace PitchGainTables
{
void build();

/** The exact computations outside the tables stop here, so that no input gives infinity. */
constexpr float maxSemitones = 240.0f;
constexpr float maxGainDb = 96.0f;

/** Ratio for s semitones: table entry (whole cents toward zero) inside +-24, exact outside up to
    +-maxSemitones and held there beyond; NaN gives 1. */
float semitoneRatio (float semitones);

/** Linear gain for d dB: table entry (0.01 dB toward zero) inside -60 .. 0, exact outside up to
    maxGainDb and held there above; NaN gives 0 (silence). */
float decibelGain (float decibels);
} // namespace PitchGainTables
