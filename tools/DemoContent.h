#pragma once

#include "authoring/InstrumentWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The demo: an instrument of our own making whose samples are synthesised here, and a short song
    that plays everything in it.

    Instrument "Vantor Demo Keys" (samples embedded, 48 kHz, played from memory):
    - "Keys": four zones across the keyboard, each in two velocity layers (soft below 80, bright
      from 80), every sample a harmonic tone with a looped sustain;
    - "Shaker": three noise hits on keys 24 to 35 picked in round robin, sent to "Aux 1" as well;
    - "Key Up": a soft thump played on note-off (release trigger) over the keys' range.

    Song: four bars of 4/4, two at 96 bpm and two at 120 bpm (nine seconds). */
class DemoContent
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr int shakerLowKey = 24;
    static constexpr int shakerHighKey = 35;
    static constexpr int shakerOutputBus = 1;

    static InstrumentWriter instrument();
    static juce::MidiFile song();

    /** Writes both files, each replacing an existing file only once it is complete. */
    static juce::Result write (const juce::File& instrumentFile, const juce::File& songFile);
};
