#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/** A note played by a note button, on its way to the editor so that every note button with the
    same note follows it. Created and delivered on the message thread. */
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& message) : midi (message) {}

    const juce::MidiMessage midi;
};
