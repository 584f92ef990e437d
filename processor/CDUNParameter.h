#pragma once

#include "InstrumentBoundParameter.h"
#include "ParameterText.h"

class CDUN;

/** A host parameter bound to one float field of the instrument's settings. */
class CDUNParameter : public InstrumentBoundParameter<juce::AudioParameterFloat>
{
public:
    CDUNParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                   float minimum, float maximum, float defaultValue, float* target, ParameterText::Kind textKind);
    ~CDUNParameter() override;

    /** Audio thread, or a thread holding the callback lock: writes a value the host changed since
        the last call into the field; true when it did. */
    bool applyChange();

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, the
        value that this parameter's field has in `restored` (settings laid out like `bound`, the
        record the parameter writes). A value the record marks as not restored (NaN) leaves the
        parameter alone. */
    void followRestored (const void* restored, const void* bound);

private:
    std::optional<float> instrumentValue() const override;

    float* field;
    float fieldScale;
};
