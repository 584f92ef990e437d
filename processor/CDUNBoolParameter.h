#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CDUN;

/** A host switch bound to one integer field of the instrument's settings; written into the field
    by the audio thread, like CDUNParameter. */
class CDUNBoolParameter : public juce::AudioParameterBool
{
public:
    CDUNBoolParameter (CDUN& owner, int numericId, const juce::String& name, std::int32_t* target);
    ~CDUNBoolParameter() override;

    /** Audio thread, or a thread holding the callback lock: true when the field was written. */
    bool applyChange();

    /** Message thread, holding the callback lock: takes the field's value as the host value. */
    void followInstrument();

    /** Any thread but the audio thread, holding the callback lock: takes this host value without
        telling the host or writing the instrument. */
    void showValue (float normalised);

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, the
        value that this switch's field has in `restored` (settings laid out like `bound`). A field
        the record marks as not restored (-1) is left alone. */
    void followRestored (const void* restored, const void* bound);

private:
    std::int32_t* field;
    // Guarded by the callback lock.
    bool appliedValue = false;
};
