#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CDUN;

/** A host switch bound to one integer field of the instrument's settings. */
class CDUNBoolParameter : public juce::AudioParameterBool
{
public:
    CDUNBoolParameter (CDUN& owner, int numericId, const juce::String& name, std::int32_t* target);
    ~CDUNBoolParameter() override;

protected:
    void valueChanged (bool newValue) override;

private:
    CDUN& processor;
    std::int32_t* field;
};
