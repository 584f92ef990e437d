#pragma once

#include "InstrumentPlayer.h"

#include <memory>

class CDUN;

/** The player's processor, created in this process with the VST3 build's identity.

    Questions about missing samples are answered with the samples folder (or declined when there
    is none), without a window. The engine's clock follows the song rather than the wall clock,
    so that a render does not depend on how fast it runs: release-trigger fades and voice ages
    are measured in song time. Only one in-process player may render at a time. */
class InProcessPlayer : public InstrumentPlayer
{
public:
    struct Identity
    {
        juce::String pluginName;
        juce::String vendorName;
    };

    InProcessPlayer (const Identity& identity, const juce::File& samplesFolder);
    ~InProcessPlayer() override;

    juce::AudioProcessor& processor() override;
    juce::Result prepare (double sampleRate, int maximumBlockSize, juce::AudioPlayHead* playHead) override;
    juce::Result restoreState (const juce::MemoryBlock& state, int timeoutMs) override;
    juce::MemoryBlock saveState() override;
    juce::String description() const override { return "in-process player"; }

private:
    class FolderAnswers;

    std::shared_ptr<FolderAnswers> answers;
    std::unique_ptr<CDUN> cdun;

    /** Set by restoreState when it gave up on a load that is still running (interrupted or timed
        out); message thread only. */
    bool loadAbandoned = false;
};
