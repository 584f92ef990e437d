#pragma once

#include "PlayerState.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The player that a render drives: the processor in this process, or a built plug-in binary
    loaded through the framework's plug-in hosting. Both are set up the way a host sets up an
    instrument before it plays a project. Message thread only. */
class InstrumentPlayer
{
public:
    virtual ~InstrumentPlayer() = default;

    /** The processor the render loop calls. */
    virtual juce::AudioProcessor& processor() = 0;

    /** Readies the player for offline playback: all output buses on, the play head, the sample
        rate and the largest block. */
    virtual juce::Result prepare (double sampleRate, int maximumBlockSize, juce::AudioPlayHead* playHead) = 0;

    /** Hands the player a state block (PlayerState: the instrument's path, then optionally the
        records to apply), as a host restoring a project does, and returns once the instrument has
        finished loading with the records applied (or failed, or timed out). */
    virtual juce::Result restoreState (const juce::MemoryBlock& state, int timeoutMs) = 0;

    /** The player's state block, as a host saves it into a project. */
    virtual juce::MemoryBlock saveState() = 0;

    /** Loads the instrument with the settings of its own file. */
    juce::Result loadInstrument (const juce::File& instrumentFile, int timeoutMs);

    /** How the player was made, for messages ("in-process", "VST3 plug-in ..."). */
    virtual juce::String description() const = 0;
};

inline juce::Result InstrumentPlayer::loadInstrument (const juce::File& instrumentFile, int timeoutMs)
{
    return restoreState (PlayerState::naming (instrumentFile), timeoutMs);
}
