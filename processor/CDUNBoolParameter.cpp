/*
 * Ties a host on/off parameter to one 32-bit integer in the instrument's settings. Host moves
 * reach the field through applyChange, which stores 1 or 0; instrumentValue reports the field
 * back, and followRestored shows a value from a separate settings record without writing the
 * field. The pointer is kept, so the target must outlive the parameter.
 */
#include "CDUNBoolParameter.h"

#include "CDUN.h"
#include "ParameterText.h"

#include <cstring>

CDUNBoolParameter::CDUNBoolParameter (CDUN& owner, int numericId, const juce::String& name, std::int32_t* target)
    : InstrumentBoundParameter (juce::ParameterID (owner.hostParameterId (juce::String (numericId)), 0), name, false,
                                juce::AudioParameterBoolAttributes()
                                    .withStringFromValueFunction ([] (bool value, int maximumLength) {
                                        return ParameterText::format (ParameterText::Kind::onOff, value ? 1.0f : 0.0f, maximumLength);
                                    })
                                    // Text that names no state leaves the switch where it is.
                                    .withValueFromStringFunction ([this] (const juce::String& text) {
                                        const auto parsed = ParameterText::parse (ParameterText::Kind::onOff, text);
                                        return parsed ? *parsed >= 0.5f : get();
                                    })),
      field (target)
{
    startFromDefault();
}

CDUNBoolParameter::~CDUNBoolParameter() = default;

bool CDUNBoolParameter::applyChange()
{
    if (! takeHostChange())
        return false;

    *field = get() ? 1 : 0;
    return true;
}

void CDUNBoolParameter::followRestored (const void* restored, const void* bound)
{
    // The field's byte distance from the start of `bound` locates its counterpart in `restored`: a
    // field 8 bytes in is read at byte 8. The field must therefore lie inside `bound`.
    const auto offset = reinterpret_cast<const char*> (field) - static_cast<const char*> (bound);
    std::int32_t restoredValue;
    std::memcpy (&restoredValue, static_cast<const char*> (restored) + offset, sizeof (restoredValue));
    // Compared as on/off, so a restored 5 changes nothing when the switch is already on.
    if (restoredValue != -1 && (restoredValue != 0) != get())
        showValue (restoredValue != 0 ? 1.0f : 0.0f);
}

std::optional<float> CDUNBoolParameter::instrumentValue() const
{
    // Any non-zero value reads as on.
    return *field != 0 ? 1.0f : 0.0f;
}
