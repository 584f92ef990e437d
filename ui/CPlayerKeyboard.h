#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** A piano keyboard of the player panel: horizontal, without scroll buttons, on the panel's shared
    keyboard state. Its keys always fill its width: every resize divides the width among the white
    keys of the visible range. The C keys carry their octave names ("C3" for note 60) while the
    C-label flag is set.

    Message thread only. */
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard (juce::MidiKeyboardState& state);

    void setCLabelsShown (bool shown);

    /** The number of white keys from lowest to highest, both included. */
    static int whiteKeyCount (int lowestNote, int highestNote);

    void resized() override;
    juce::String getWhiteNoteText (int midiNoteNumber) override;

private:
    bool cLabelsShown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
