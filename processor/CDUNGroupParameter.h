#pragma once

#include "InstrumentBoundParameter.h"
#include "ParameterText.h"
#include "instrument/GroupSettings.h"

class CDUN;
class Group;

/** A host parameter bound to one field of the group at a fixed index (0 to 9) of whatever
    instrument is loaded; it changes nothing while the instrument has fewer groups. */
class CDUNGroupParameter : public InstrumentBoundParameter<juce::AudioParameterFloat>
{
public:
    CDUNGroupParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                        float minimum, float maximum, float defaultValue, int groupIndex, ParameterText::Kind textKind);
    ~CDUNGroupParameter() override;

    /** Audio thread, or a thread holding the callback lock (never while a load replaces the
        groups): writes a changed value into its group and brings the group's zones up to date. */
    void applyChange();

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, this
        parameter's value in a restored record of its group. */
    void followRestored (const GroupSettings& restored);

    int groupIndex() const noexcept { return group; }

private:
    std::optional<float> instrumentValue() const override;
    float* fieldOf (Group& group) const;

    CDUN& processor;
    const int group;
    float GroupSettings::*const member;
};
