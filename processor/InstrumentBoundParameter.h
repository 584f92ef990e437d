#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <optional>

/** What the host parameters bound to a setting of the instrument share, whatever the framework
    parameter they are (a float or a switch).

    The host sets a value from whichever thread it uses (often the audio thread); that only stores
    it. The audio thread carries it into the instrument at the start of its next block
    (applyChange in each kind), so the settings are written by one thread while it renders. Values
    going the other way (after a load, a restored state or a panel move) are taken quietly while
    the callback lock keeps the audio thread out, and the host is told afterwards, with no lock
    held: a host may do a lot in its edit callback, or wait there for its own audio thread. */
template <typename FrameworkParameter>
class InstrumentBoundParameter : public FrameworkParameter
{
public:
    using FrameworkParameter::FrameworkParameter;

    /** Any thread but the audio thread, holding the callback lock: takes this host value without
        telling the host or writing the instrument. */
    void showValue (float normalised)
    {
        juce::AudioProcessorParameter& hostParameter = *this;
        hostParameter.setValue (normalised);
        appliedValue = hostParameter.getValue();
    }

    /** Holding the callback lock: takes the instrument's value as the host value, quietly; true
        when it differs from what the host was shown, and the host must then be told, once the
        lock is let go (sendValueChangedMessageToListeners). */
    bool takeInstrumentValue()
    {
        const juce::AudioProcessorParameter& hostParameter = *this;
        const auto value = instrumentValue();
        if (! value || shows (*value))
        {
            appliedValue = hostParameter.getValue();
            return false;
        }

        showValue (*value);
        return true;
    }

    /** Holding the callback lock: the value shown now is carried into the instrument at the
        next applyChange, as if the host had just set it. */
    void markUnapplied() { appliedValue = -1.0f; }

protected:
    /** Constructor: the default value counts as carried, so the first block does not write it
        over the instrument's own setting. */
    void startFromDefault() { appliedValue = static_cast<juce::AudioProcessorParameter&> (*this).getValue(); }

    /** Holding the callback lock: the instrument's setting as a normalised host value; nothing
        when there is none to follow (no such group, a value that is not finite). */
    virtual std::optional<float> instrumentValue() const = 0;

    /** Whether the host already sees this normalised value (a switch: the same position). */
    virtual bool shows (float normalised) const
    {
        return std::abs (normalised - static_cast<const juce::AudioProcessorParameter&> (*this).getValue()) <= 1.0e-6f;
    }

    /** Audio thread, or a thread holding the callback lock: true, once, for a host value that the
        instrument has not taken yet. A host's NaN is passed through by the framework: it is
        dropped. */
    bool takeHostChange()
    {
        const float value = static_cast<juce::AudioProcessorParameter&> (*this).getValue();
        if (value == appliedValue || std::isnan (value))
            return false;

        appliedValue = value;
        return true;
    }

private:
    // The normalised value last carried either way. Guarded by the callback lock (the audio
    // thread holds it while it renders).
    float appliedValue = -1.0f;
};
