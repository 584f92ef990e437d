#pragma once

#include "ParameterText.h"

#include <juce_audio_processors/juce_audio_processors.h>

class CDUN;

/** A host parameter bound to one float field of the instrument's settings.

    The host sets it from whichever thread it uses (often the audio thread); that only stores the
    value. The audio thread carries it into the field at the start of its next block, so the
    settings are written by one thread while it renders. */
class CDUNParameter : public juce::AudioParameterFloat
{
public:
    CDUNParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                   float minimum, float maximum, float defaultValue, float* target, ParameterText::Kind textKind);
    ~CDUNParameter() override;

    /** Audio thread, or a thread holding the callback lock: writes a value the host changed since
        the last call into the field; true when it did. */
    bool applyChange();

    /** Message thread, holding the callback lock: takes the field's value as the host value and
        tells the host, without writing the field back. */
    void followInstrument();

    /** Any thread but the audio thread, holding the callback lock: takes this host value without
        telling the host or writing the instrument. */
    void showValue (float normalised);

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, the
        value that this parameter's field has in `restored` (settings laid out like `bound`, the
        record the parameter writes). A value the record marks as not restored (NaN) leaves the
        parameter alone. */
    void followRestored (const void* restored, const void* bound);

private:
    float* field;
    float fieldScale;
    // Guarded by the callback lock (the audio thread holds it while it renders).
    float appliedValue;
};
