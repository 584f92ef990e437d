#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CDUN;

/** A host parameter bound to one field of the group at a fixed index (0 to 9) of whatever
    instrument is loaded; it changes nothing while the instrument has fewer groups. */
class CDUNGroupParameter : public juce::AudioParameterFloat
{
public:
    CDUNGroupParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                        float minimum, float maximum, float defaultValue, int groupIndex);
    ~CDUNGroupParameter() override;

protected:
    void valueChanged (float newValue) override;

private:
    CDUN& processor;
    int group;
};
