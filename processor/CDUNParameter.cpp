#include "CDUNParameter.h"

#include "CDUN.h"

#include <cmath>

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

CDUNParameter::CDUNParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                              float minimum, float maximum, float defaultValue, float* target)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (numericId), 0), name,
                                 makeRange (numericId, minimum, maximum), defaultValue,
                                 juce::AudioParameterFloatAttributes().withLabel (unit)),
      processor (owner),
      field (target),
      // "Glide Time" is shown in seconds and stored in milliseconds.
      fieldScale (numericId == 1 ? 1000.0f : 1.0f)
{
}

CDUNParameter::~CDUNParameter() = default;

void CDUNParameter::valueChanged (float newValue)
{
    // The framework passes a host's NaN through: that change is dropped, anything else is held
    // to the parameter's range before it reaches the engine.
    if (std::isnan (newValue))
        return;

    *field = range.getRange().clipValue (newValue) * fieldScale;
    processor.instrument.recompute();
    processor.requestEditorRefresh();
}
