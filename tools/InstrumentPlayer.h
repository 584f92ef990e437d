#pragma once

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

    /** Hands the player a state block naming the instrument, as a host restoring a project does,
        and returns once the instrument has finished loading (or failed, or timed out). */
    virtual juce::Result loadInstrument (const juce::File& instrumentFile, int timeoutMs) = 0;

    /** Render thread, before each block: the song position that the block starts at. */
    virtual void songPositionChanged (double seconds) { juce::ignoreUnused (seconds); }

    /** How the player was made, for messages ("in-process", "VST3 plug-in ..."). */
    virtual juce::String description() const = 0;
};
