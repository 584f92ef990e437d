#include "CDUNParameter.h"

#include "CDUN.h"

#include <cmath>
#include <cstring>

namespace
{
    juce::NormalisableRange<float> makeRange (int numericId, float minimum, float maximum)
    {
        juce::NormalisableRange<float> range (minimum, maximum);
        if (numericId == 1 || numericId == 10)
            range.skew = 0.2f;
        return range;
    }
} // namespace

CDUNParameter::CDUNParameter (CDUN&, int numericId, const juce::String& name, const juce::String& unit,
                              float minimum, float maximum, float defaultValue, float* target, ParameterText::Kind textKind)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (numericId), 0), name,
                                 makeRange (numericId, minimum, maximum), defaultValue,
                                 juce::AudioParameterFloatAttributes()
                                     .withLabel (unit)
                                     .withStringFromValueFunction ([textKind] (float value, int maximumLength) {
                                         return ParameterText::format (textKind, value, maximumLength);
                                     })
                                     // Text that names no value leaves the parameter where it is.
                                     .withValueFromStringFunction ([this, textKind] (const juce::String& text) {
                                         return ParameterText::parse (textKind, text).value_or (get());
                                     })),
      field (target),
      // "Glide Time" is shown in seconds and stored in milliseconds.
      fieldScale (numericId == 1 ? 1000.0f : 1.0f),
      appliedValue (defaultValue)
{
}

CDUNParameter::~CDUNParameter() = default;

bool CDUNParameter::applyChange()
{
    // The framework passes a host's NaN through: that change is dropped, anything else is held
    // to the parameter's range before it reaches the instrument.
    const float value = get();
    if (value == appliedValue || std::isnan (value))
        return false;

    appliedValue = value;
    *field = range.getRange().clipValue (value) * fieldScale;
    return true;
}

void CDUNParameter::showValue (float normalised)
{
    // Set quietly: the host reads the values once the restore returns, and a change announced
    // from the restoring thread would reach the host later, after newer values.
    juce::AudioProcessorParameter& hostParameter = *this;
    hostParameter.setValue (normalised);
    appliedValue = get();
}

void CDUNParameter::followRestored (const void* restored, const void* bound)
{
    const auto offset = reinterpret_cast<const char*> (field) - static_cast<const char*> (bound);
    float restoredValue;
    std::memcpy (&restoredValue, static_cast<const char*> (restored) + offset, sizeof (restoredValue));
    restoredValue /= fieldScale;

    if (std::isfinite (restoredValue))
        showValue (convertTo0to1 (range.snapToLegalValue (restoredValue)));
}

void CDUNParameter::followInstrument()
{
    const float fieldValue = *field / fieldScale;
    if (std::isfinite (fieldValue) && std::abs (fieldValue - get()) > 1.0e-6f * std::max (1.0f, std::abs (fieldValue)))
        setValueNotifyingHost (convertTo0to1 (range.snapToLegalValue (fieldValue)));

    appliedValue = get();
}
