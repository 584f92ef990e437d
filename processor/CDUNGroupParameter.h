#pragma once

#include "ParameterText.h"
#include "instrument/GroupSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

class CDUN;
class Group;

/** A host parameter bound to one field of the group at a fixed index (0 to 9) of whatever
    instrument is loaded; it changes nothing while the instrument has fewer groups. Written into
    the group by the audio thread, like CDUNParameter. */
class CDUNGroupParameter : public juce::AudioParameterFloat
{
public:
    CDUNGroupParameter (CDUN& owner, int numericId, const juce::String& name, const juce::String& unit,
                        float minimum, float maximum, float defaultValue, int groupIndex, ParameterText::Kind textKind);
    ~CDUNGroupParameter() override;

    /** Audio thread, or a thread holding the callback lock (never while a load replaces the
        groups): writes a changed value into its group and brings the group's zones up to date. */
    void applyChange();

    /** Message thread, holding the callback lock: takes the group's value as the host value. */
    void followInstrument();

    /** Any thread but the audio thread, holding the callback lock: takes this host value without
        telling the host or writing the instrument. */
    void showValue (float normalised);

    /** Any thread but the audio thread, holding the callback lock: takes, like showValue, this
        parameter's value in a restored record of its group. */
    void followRestored (const GroupSettings& restored);

    int groupIndex() const noexcept { return group; }

private:
    float* fieldOf (Group& group) const;

    CDUN& processor;
    const int group;
    float GroupSettings::*const member;
    // Guarded by the callback lock.
    float appliedValue;
};
