#pragma once

#include "InstrumentBoundParameter.h"

#include <cstdint>

class CDUN;

/** A host switch bound to one integer field of the instrument's settings. */
class CDUNBoolParameter : public InstrumentBoundParameter<juce::AudioParameterBool>
{
public:
    CDUNBoolParameter (CDUN& owner, int numericId, const juce::String& name, std::int32_t* target);
    ~CDUNBoolParameter() override;

    /** Audio thread, or a thread holding the callback lock: true when the field was written. */
    bool applyChange();

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, the
        value that this switch's field has in `restored` (settings laid out like `bound`). A field
        the record marks as not restored (-1) is left alone. */
    void followRestored (const void* restored, const void* bound);

private:
    std::optional<float> instrumentValue() const override;
    bool shows (float normalised) const override { return (normalised >= 0.5f) == get(); }

    std::int32_t* field;
};
