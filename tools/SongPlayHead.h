#pragma once

#include "MidiSchedule.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The play head of an offline render: the song is playing, and its position, tempo and time
    signature come from the MIDI file at the start of the block being rendered.

    Threads: the render loop moves the position before each block; the player reads it during
    that block's process call, on the same thread. */
class SongPlayHead : public juce::AudioPlayHead
{
public:
    explicit SongPlayHead (const MidiSchedule& songSchedule) : schedule (songSchedule) {}

    void setSamplePosition (std::int64_t samplePosition) { position = samplePosition; }
    std::int64_t samplePosition() const { return position; }
    double seconds() const { return (double) position / schedule.sampleRate(); }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    const MidiSchedule& schedule;
    std::int64_t position = 0;
};
