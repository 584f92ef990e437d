#pragma once

#include "InstrumentPlayer.h"

#include <memory>

/** A built plug-in binary (a VST3 bundle or a VST2 module) loaded through the framework's plug-in
    hosting, as a host loads it. The state block goes in and comes out the way each format carries
    it: the VST3 component state, or the VST2 bank chunk. */
class HostedPluginPlayer : public InstrumentPlayer
{
public:
    /** Message thread. Loads the first instrument in the binary; the failure names the binary and
        the reason. */
    static juce::Result open (const juce::File& binary, double sampleRate, int maximumBlockSize,
                              std::unique_ptr<HostedPluginPlayer>& result);

    ~HostedPluginPlayer() override;

    juce::AudioProcessor& processor() override { return *instance; }
    juce::Result prepare (double sampleRate, int maximumBlockSize, juce::AudioPlayHead* playHead) override;

    /** Restores the state naming the instrument, then polls the plug-in's own state until it
        names the instrument together with its records (loaded) or names something else (failed). */
    juce::Result restoreState (const juce::MemoryBlock& state, int timeoutMs) override;
    juce::MemoryBlock saveState() override { return playerState(); }
    juce::String description() const override;

private:
    HostedPluginPlayer() = default;

    /** The player's state block, in and out of the format's own wrapping. */
    juce::MemoryBlock playerState();
    void setPlayerState (const juce::MemoryBlock& state);

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::File binaryFile;
    bool vst3 = false;

    /** Set by restoreState when it gave up on a load that is still running (interrupted or timed
        out); message thread only. */
    bool loadAbandoned = false;
};
