/*
 * Ties a host float parameter to one setting of the group at a fixed index. The group is looked up
 * by index on each use and the field reached through a pointer to member, so no address is kept
 * that a load could invalidate. applyChange writes host moves into the group and refreshes its
 * zones; instrumentValue and followRestored go the other way, turning plain values into the host's
 * 0 to 1 scale.
 */
#include "CDUNGroupParameter.h"

#include "CDUN.h"

#include <cmath>

namespace
{
    // A number without a case, such as 105, yields null; fieldOf and followRestored check for
    // that, so such a parameter touches no field.
    float GroupSettings::*memberFor (int numericId)
    {
        switch (numericId)
        {
            case 100: return &GroupSettings::gain;
            case 101: return &GroupSettings::attackScale;
            case 102: return &GroupSettings::decayScale;
            case 103: return &GroupSettings::sustainScale;
            case 104: return &GroupSettings::releaseScale;
            case 106: return &GroupSettings::pan;
            case 107: return &GroupSettings::transpose;
            default: return nullptr;
        }
    }
} // namespace

// The ID joins group and number with a space: group 3 with number 106 gives "3 106" before
// hostParameterId adapts it.
CDUNGroupParameter::CDUNGroupParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                                        float minimum, float maximum, float defaultValue, int groupIndex,
                                        ParameterText::Kind textKind)
    : InstrumentBoundParameter (juce::ParameterID (owner.hostParameterId (juce::String (groupIndex) + " " + juce::String (numericId)), 0),
                                 name, juce::NormalisableRange<float> (minimum, maximum), defaultValue,
                                 juce::AudioParameterFloatAttributes()
                                     .withLabel (unit)
                                     .withStringFromValueFunction ([textKind] (float value, int maximumLength) {
                                         return ParameterText::format (textKind, value, maximumLength);
                                     })
                                     // Text that names no value leaves the parameter where it is.
                                     .withValueFromStringFunction ([this, textKind] (const juce::String& text) {
                                         return ParameterText::parse (textKind, text).value_or (get());
                                     })),
      processor (owner),
      group (groupIndex),
      member (memberFor (numericId))
{
    jassert (member != nullptr);
    startFromDefault();
}

CDUNGroupParameter::~CDUNGroupParameter() = default;

float* CDUNGroupParameter::fieldOf (Group& target) const
{
    return member != nullptr ? &(target.settings.*member) : nullptr;
}

void CDUNGroupParameter::applyChange()
{
    if (! takeHostChange())
        return;

    // Held to the parameter's range before it reaches the instrument.
    if (Group* target = processor.instrument.groupAt (group))
        if (float* field = fieldOf (*target))
        {
            *field = range.getRange().clipValue (get());
            // Runs after the field is written, so the zones are brought up to date with the new
            // value.
            target->updateZonePlaybackValues();
        }
}

void CDUNGroupParameter::followRestored (const GroupSettings& restored)
{
    // NaN and infinity are refused. A finite value outside the range is drawn to its nearest end:
    // with a range of 0 to 1, a restored 1.5 shows as 1.
    if (member != nullptr && std::isfinite (restored.*member))
        showValue (convertTo0to1 (range.snapToLegalValue (restored.*member)));
}

std::optional<float> CDUNGroupParameter::instrumentValue() const
{
    // Only the reported value is snapped to the range; the group's own field stays as it is.
    if (Group* target = processor.instrument.groupAt (group))
        if (const float* field = fieldOf (*target); field != nullptr && std::isfinite (*field))
            return convertTo0to1 (range.snapToLegalValue (*field));

    // No value, as distinct from 0, when the group is absent, the number has no field or the field
    // is not finite.
    return std::nullopt;
}
