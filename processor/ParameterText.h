#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** How a host parameter's value reads as text, and how typed text becomes a value again.

    Values are in the parameter's own units (the plain value the host range spans). The text
    carries its unit ("-12.0 dB", "250 ms", "1.20 kHz", "45%", "On"); parsing accepts the unit
    shown, the other units of the same quantity ("0.25 s" for "250 ms", "1200 Hz" for "1.20 kHz")
    and a bare number in the unit shown by the text's main form. Any thread may call these; they
    allocate, so the audio thread does not. */
class ParameterText
{
public:
    enum class Kind
    {
        decibels,        ///< dB, one decimal
        pan,             ///< -1 (left) to 1 (right), as "L 50", "C", "R 50"
        seconds,         ///< a time in seconds, shown in ms below one second
        cutoff,          ///< 0 to 1, the master filter's cutoff 20 + 19980 x value in Hz
        hertz,           ///< a frequency in Hz
        percent,         ///< 0 to 1 (or a scale 0 to 2) as a percentage
        semitones,       ///< a signed transposition in semitones
        onOff            ///< a switch: 0 off, 1 on
    };

    /** The value as text, cut to maximumLength characters when that is above 0. */
    static juce::String format (Kind kind, float value, int maximumLength = 0);

    /** The value that text names, or nothing when it names none (the caller keeps its value). */
    static std::optional<float> parse (Kind kind, const juce::String& text);

    static constexpr float cutoffMinimumHz = 20.0f;
    static constexpr float cutoffSpanHz = 19980.0f;
};
