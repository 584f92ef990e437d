#pragma once

#include "InstrumentPlayer.h"
#include "MidiSchedule.h"
#include "SongPlayHead.h"
#include "WavOutput.h"

#include <cstdint>
#include <functional>

/** Plays a MIDI schedule through a prepared player, block by block, and writes what it renders.

    Each block carries the events that fall inside it at their offsets from the block start; the
    play head stands at the block's first sample. Around every process call the processor's
    callback lock is held and a suspended processor yields silence, as the framework's host
    wrappers do. One silent block goes before the song and is not written. Message thread (the
    render runs where the player was set up). */
class RenderJob
{
public:
    struct Settings
    {
        int blockSize = 512;
        /** Channels written: 2 for the main bus, 32 for every bus. */
        int channelsToWrite = 2;
        double tailSeconds = 2.0;
    };

    RenderJob (InstrumentPlayer& player, const MidiSchedule& schedule, SongPlayHead& playHead, const Settings& settings);

    /** Samples rendered in all: up to the last event, then the tail. */
    std::int64_t totalSamples() const { return total; }
    static std::int64_t totalSamples (const MidiSchedule& schedule, double tailSeconds);

    /** Renders the whole song into output. progress receives the fraction done after each block
        and answers false to stop the render, which then fails. ready (when given) runs after the
        silent block, when the player has taken every change made before the render; its failure
        stops the render. */
    juce::Result run (WavOutput& output, const std::function<bool (double)>& progress,
                      const std::function<juce::Result()>& ready = nullptr);

private:
    InstrumentPlayer& player;
    const MidiSchedule& schedule;
    SongPlayHead& playHead;
    Settings settings;
    std::int64_t total = 0;
};
