/*
 * Converts parameter values to display text and typed text back to values, with one switch over
 * Kind in each direction. Parsing first brings the text to one spelling with normalised, settles
 * switches, pan and minus infinity by themselves, and then splits the rest into a number and a
 * unit. The unit decides the scaling, and an unknown one gives no value. Nothing is clamped to the
 * parameter's range, so a caller must expect values outside it. No state is kept between calls.
 */
#include "ParameterText.h"

#include <cmath>
#include <limits>

namespace
{
    struct NumberAndUnit
    {
        double number;
        juce::String unit; // lower case, trimmed
    };

    /** Lower case, trimmed, typographic minus signs as '-' and a decimal comma as a point. */
    juce::String normalised (const juce::String& text)
    {
        // A comma becomes a point just when the text has no point: "1,5 dB" reads as 1.5.
        // "1,200.5" keeps its comma, so the number ends at 1 and the rest is refused as an unknown
        // unit.
        juce::String result = text.trim().toLowerCase().replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-");
        if (! result.containsChar ('.'))
            result = result.replaceCharacter (',', '.');
        return result;
    }

    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    /** A leading decimal number (sign, digits, point, exponent) and the text after it; nothing
        when the text does not start with a number. Locale-independent. */
    std::optional<NumberAndUnit> splitNumber (const juce::String& text)
    {
        auto p = text.getCharPointer();
        auto digitsStart = p;
        if (*digitsStart == '-' || *digitsStart == '+')
            ++digitsStart;
        // Requires a digit, or a point followed by one, after the optional sign. Words such as
        // "inf" and a lone "-" are turned away here, before the number reader sees them.
        const bool hasDigit = isDigit (*digitsStart) || (*digitsStart == '.' && isDigit (digitsStart[1]));
        if (! hasDigit)
            return std::nullopt;

        // readDoubleValue moves p past the number, so what is left from p is the unit: "1.2 khz"
        // gives 1.2 and "khz".
        const double number = juce::CharacterFunctions::readDoubleValue (p);
        if (! std::isfinite (number))
            return std::nullopt;

        return NumberAndUnit { number, juce::String (p).trim() };
    }

    bool isOneOf (const juce::String& unit, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            if (unit == name)
                return true;
        return false;
    }

    juce::String withSign (double value, int decimals)
    {
        // The sign is chosen after rounding: -0.004 with two decimals has the digits "0.00" and
        // gets no sign, while 7 becomes "+7.00".
        const juce::String digits (std::abs (value), decimals);
        if (juce::String (0.0, decimals) == digits)
            return digits;
        return (value < 0 ? "-" : "+") + digits;
    }

    std::optional<float> parsePan (const juce::String& text)
    {
        if (isOneOf (text, { "c", "center", "centre", "mid", "middle" }))
            return 0.0f;

        // "L 50", "L50", "50 L", "50L", "R", or a bare signed percentage (negative is left).
        float side = 1.0f;
        juce::String amount = text;
        auto takeSide = [&] (const juce::String& rest, float s) { amount = rest.trim(); side = s; };

        // The whole words are tested before the single letters: "left 50" taken by its "l" would
        // leave "eft 50", which is no number. A side in front wins over one at the end.
        if (text.startsWith ("left")) takeSide (text.substring (4), -1.0f);
        else if (text.startsWith ("right")) takeSide (text.substring (5), 1.0f);
        else if (text.startsWith ("l")) takeSide (text.substring (1), -1.0f);
        else if (text.startsWith ("r")) takeSide (text.substring (1), 1.0f);
        else if (text.endsWith ("left")) takeSide (text.dropLastCharacters (4), -1.0f);
        else if (text.endsWith ("right")) takeSide (text.dropLastCharacters (5), 1.0f);
        else if (text.endsWith ("l")) takeSide (text.dropLastCharacters (1), -1.0f);
        else if (text.endsWith ("r")) takeSide (text.dropLastCharacters (1), 1.0f);

        if (amount.endsWithChar ('%'))
            amount = amount.dropLastCharacters (1).trim();

        // A side without an amount means fully to that side: "L" gives -1. Empty input equals
        // amount, so it passes on and is refused by splitNumber.
        if (amount.isEmpty() && text != amount)
            return side;

        const auto split = splitNumber (amount);
        if (! split || split->unit.isNotEmpty())
            return std::nullopt;

        // The sign of the number still counts: "-50" gives -0.5, "L 50" gives -0.5 and "L -50"
        // gives 0.5.
        return side * (float) split->number / 100.0f;
    }
} // namespace

juce::String ParameterText::format (Kind kind, float value, int maximumLength)
{
    juce::String text;

    switch (kind)
    {
        case Kind::decibels:
        {
            // Rounding to tenths first catches negative zero: -0.04 becomes -0.4 tenths, rounds to
            // -0.0, compares equal to 0.0 and reads "0.0 dB" without a minus.
            const double tenths = std::round (value * 10.0);
            text = juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1) + " dB";
            break;
        }

        case Kind::pan:
        {
            // The side is taken from the rounded percentage, so 0.004 reads "C" and not "R 0".
            const int percent = juce::roundToInt (value * 100.0f);
            text = percent == 0 ? juce::String ("C") : (percent < 0 ? "L " : "R ") + juce::String (std::abs (percent));
            break;
        }

        case Kind::seconds:
        {
            // The unit is chosen from the rounded milliseconds: 0.9996 rounds to 1000 and reads
            // "1.00 s", never "1000 ms".
            const int milliseconds = juce::roundToInt (value * 1000.0f);
            text = milliseconds < 1000 ? juce::String (milliseconds) + " ms" : juce::String (value, 2) + " s";
            break;
        }

        case Kind::cutoff:
        {
            // A value of 0.5 gives 20 + 9990 = 10010 Hz, shown as "10.01 kHz". The unit again
            // follows the rounded number, so 999.7 Hz reads "1.00 kHz".
            const float hz = cutoffMinimumHz + cutoffSpanHz * value;
            text = juce::roundToInt (hz) < 1000 ? juce::String (juce::roundToInt (hz)) + " Hz"
                                                : juce::String (hz / 1000.0f, 2) + " kHz";
            break;
        }

        case Kind::hertz:
            // Three decimals below 1 Hz keep slow rates apart: 0.02 reads "0.020 Hz".
            text = juce::String (value, value < 1.0f ? 3 : 1) + " Hz";
            break;

        case Kind::percent:
            text = juce::String (juce::roundToInt (value * 100.0f)) + "%";
            break;

        case Kind::semitones:
            text = withSign (value, 2) + " st";
            break;

        case Kind::onOff:
            text = value >= 0.5f ? "On" : "Off";
            break;
    }

    // The cut takes characters from the end, so the unit goes first: "-12.0 dB" cut to 5 is
    // "-12.0".
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

std::optional<float> ParameterText::parse (Kind kind, const juce::String& rawText)
{
    const juce::String text = normalised (rawText);

    if (kind == Kind::onOff)
    {
        if (isOneOf (text, { "on", "1", "true", "yes", "enabled" }))
            return 1.0f;
        if (isOneOf (text, { "off", "0", "false", "no", "disabled" }))
            return 0.0f;
        return std::nullopt;
    }

    if (kind == Kind::pan)
        return parsePan (text);

    // Handled before splitNumber, which accepts finite numbers only.
    if (kind == Kind::decibels && (text == "-inf" || text == "-inf db"))
        return -std::numeric_limits<float>::infinity();

    const auto split = splitNumber (text);
    if (! split)
        return std::nullopt;

    const double number = split->number;
    const juce::String& unit = split->unit;

    switch (kind)
    {
        case Kind::decibels:
            if (isOneOf (unit, { "", "db" }))
                return (float) number;
            break;

        case Kind::seconds:
            if (isOneOf (unit, { "", "s", "sec", "secs", "second", "seconds" }))
                return (float) number;
            if (isOneOf (unit, { "ms", "msec", "millisecond", "milliseconds" }))
                return (float) (number / 1000.0);
            break;

        case Kind::cutoff:
        {
            double hz = 0.0;
            // A percentage is the control's travel, not a share of the frequency: "45%" gives 0.45
            // directly.
            if (unit == "%")
                return (float) (number / 100.0);
            if (isOneOf (unit, { "", "hz" }))
                hz = number;
            else if (isOneOf (unit, { "k", "khz" }))
                hz = number * 1000.0;
            else
                break;
            // The inverse of the formula in format: "1.2 khz" is 1200 Hz and gives 1180 / 19980,
            // about 0.059. "0 hz" lies below the range and gives about -0.001.
            return (float) ((hz - cutoffMinimumHz) / cutoffSpanHz);
        }

        case Kind::hertz:
            if (isOneOf (unit, { "", "hz" }))
                return (float) number;
            if (unit == "khz")
                return (float) (number * 1000.0);
            break;

        case Kind::percent:
            if (isOneOf (unit, { "", "%" }))
                return (float) (number / 100.0);
            break;

        case Kind::semitones:
            if (isOneOf (unit, { "", "st", "semi", "semis", "semitone", "semitones" }))
                return (float) number;
            // 100 cents make a semitone, so "50 ct" gives 0.5.
            if (isOneOf (unit, { "ct", "cent", "cents" }))
                return (float) (number / 100.0);
            break;

        // Both kinds have returned above; they are listed so that the switch names every Kind.
        case Kind::pan:
        case Kind::onOff:
            break;
    }

    // Reached when the number was readable but its unit does not belong to the kind, such as "5
    // khz" for semitones.
    return std::nullopt;
}
