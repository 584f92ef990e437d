#include "CDUNBoolParameter.h"

#include "CDUN.h"

CDUNBoolParameter::CDUNBoolParameter (CDUN& owner, int numericId, const juce::String& name, std::int32_t* target)
    : juce::AudioParameterBool (juce::ParameterID (juce::String (numericId), 0), name, false),
      processor (owner),
      field (target)
{
}

CDUNBoolParameter::~CDUNBoolParameter() = default;

void CDUNBoolParameter::valueChanged (bool newValue)
{
    *field = newValue ? 1 : 0;
    processor.instrument.recompute();
    processor.requestEditorRefresh();
}
