#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CDUN;

/** A host parameter bound to one float field of the instrument's settings. The host sets it from
    whichever thread it uses (often the audio thread); the write is one 32-bit store. */
class CDUNParameter : public juce::AudioParameterFloat
{
public:
    CDUNParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                   float minimum, float maximum, float defaultValue, float* target);
    ~CDUNParameter() override;

protected:
    void valueChanged (float newValue) override;

private:
    CDUN& processor;
    float* field;
    float fieldScale;
};
