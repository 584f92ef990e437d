#include "CDUNGroupParameter.h"

#include "CDUN.h"

#include <cmath>

CDUNGroupParameter::CDUNGroupParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                                        float minimum, float maximum, float defaultValue, int groupIndex)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (groupIndex) + " " + juce::String (numericId), 0),
                                 name, juce::NormalisableRange<float> (minimum, maximum), defaultValue,
                                 juce::AudioParameterFloatAttributes().withLabel (unit)),
      processor (owner),
      group (groupIndex)
{
}

CDUNGroupParameter::~CDUNGroupParameter() = default;

void CDUNGroupParameter::valueChanged (float newValue)
{
    // The framework passes a host's NaN through: that change is dropped, anything else is held
    // to the parameter's range before it reaches the group.
    if (std::isnan (newValue))
        return;

    newValue = range.getRange().clipValue (newValue);
    const auto pieces = juce::StringArray::fromTokens (paramID, " ", {});

    if (! pieces.isEmpty())
    {
        const int numericId = pieces[pieces.size() - 1].getIntValue();

        // While a load replaces the groups the change is dropped; the new instrument brings its own.
        const juce::ScopedTryLock modelUnchanging (processor.modelLock);

        if (numericId >= 100 && modelUnchanging.isLocked())
        {
            if (Group* target = processor.instrument.groupAt (group))
            {
                GroupSettings& s = target->settings;
                switch (numericId)
                {
                    case 100: s.gain = newValue; break;
                    case 101: s.attackScale = newValue; break;
                    case 102: s.decayScale = newValue; break;
                    case 103: s.sustainScale = newValue; break;
                    case 104: s.releaseScale = newValue; break;
                    case 106: s.pan = newValue; break;
                    case 107: s.transpose = newValue; break;
                    default: break;
                }

                target->updateZonePlaybackValues();
            }
        }
    }

    processor.requestEditorRefresh();
}
