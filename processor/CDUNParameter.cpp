/*
 * Carries one float both ways between a host parameter and the field that `target` points to,
 * which it does not own. applyChange sends host changes out, clipped and scaled to the field's
 * unit. followRestored and instrumentValue come back by dividing by the same scale and converting
 * to the host's 0 to 1 value. No lock is taken here, so callers must keep other writers away.
 */
#include "CDUNParameter.h"

#include "CDUN.h"

#include <cmath>
#include <cstring>

namespace
{
    juce::NormalisableRange<float> makeRange (int numericId, float minimum, float maximum)
    {
        juce::NormalisableRange<float> range (minimum, maximum);
        // A skew below 1 gives low values more of the travel: at 0.2 the midpoint lands at 0.5^5,
        // about 3% of the way up from minimum.
        if (numericId == 1 || numericId == 10)
            range.skew = 0.2f;
        return range;
    }
} // namespace

CDUNParameter::CDUNParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                              float minimum, float maximum, float defaultValue, float* target, ParameterText::Kind textKind)
    : InstrumentBoundParameter (juce::ParameterID (owner.hostParameterId (juce::String (numericId)), 0), name,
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
      fieldScale (numericId == 1 ? 1000.0f : 1.0f)
{
    startFromDefault();
}

CDUNParameter::~CDUNParameter() = default;

bool CDUNParameter::applyChange()
{
    if (! takeHostChange())
        return false;

    // Held to the parameter's range before it reaches the instrument.
    *field = range.getRange().clipValue (get()) * fieldScale;
    return true;
}

void CDUNParameter::followRestored (const void* restored, const void* bound)
{
    // The field's byte offset in `bound` locates the same field in `restored`, so `field` must
    // point inside `bound`.
    const auto offset = reinterpret_cast<const char*> (field) - static_cast<const char*> (bound);
    float restoredValue;
    std::memcpy (&restoredValue, static_cast<const char*> (restored) + offset, sizeof (restoredValue));
    // For id 1, a stored 1500 becomes 1.5; NaN stays NaN and is dropped below.
    restoredValue /= fieldScale;

    if (std::isfinite (restoredValue))
        showValue (convertTo0to1 (range.snapToLegalValue (restoredValue)));
}

std::optional<float> CDUNParameter::instrumentValue() const
{
    const float fieldValue = *field / fieldScale;
    if (! std::isfinite (fieldValue))
        return std::nullopt;

    // Snapping first pulls an out-of-range field to the nearest end, so the result stays within 0
    // to 1.
    return convertTo0to1 (range.snapToLegalValue (fieldValue));
}
