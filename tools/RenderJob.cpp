/*
 * Drives an instrument through a song offline, as fast as blocks can be processed, and hands each
 * block to a WAV output. The length is fixed at construction from the schedule and the tail. run()
 * then plays one unwritten block, calls ready, and loops: fill the MIDI buffer, move the play
 * head, process, write, report progress. The player, schedule and play head are held by reference
 * and must outlive the job.
 */
#include "RenderJob.h"

#include <algorithm>
#include <cmath>

RenderJob::RenderJob (InstrumentPlayer& playerToUse, const MidiSchedule& songSchedule, SongPlayHead& head,
                      const Settings& renderSettings)
    : player (playerToUse), schedule (songSchedule), playHead (head), settings (renderSettings),
      total (totalSamples (songSchedule, renderSettings.tailSeconds))
{
}

std::int64_t RenderJob::totalSamples (const MidiSchedule& schedule, double tailSeconds)
{
    const auto tailSamples = (std::int64_t) std::llround (std::max (0.0, tailSeconds) * schedule.sampleRate());
    // The added 1 turns the last event's position into a length that contains it, so it is played
    // even with no tail. At 48000 Hz, a last event at 95999, an end at 96000 and a 2 s tail give
    // 96000 + 96000 = 192000 samples.
    const std::int64_t lastEvent = schedule.events().empty() ? 0 : schedule.events().back().samplePosition + 1;
    return std::max (schedule.endSample(), lastEvent) + tailSamples;
}

juce::Result RenderJob::run (WavOutput& output, const std::function<bool (double)>& progress,
                            const std::function<juce::Result()>& ready)
{
    auto& processor = player.processor();
    const int processorChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    // The output reads as many channels from the buffer as it was opened with, so a buffer with
    // fewer must be refused before the loop.
    if (processorChannels < settings.channelsToWrite)
        return juce::Result::fail (player.description() + ": has " + juce::String (processor.getTotalNumOutputChannels())
                                   + " output channels, " + juce::String (settings.channelsToWrite) + " are needed");

    juce::AudioBuffer<float> buffer (processorChannels, settings.blockSize);
    juce::MidiBuffer midi;

    // The captures are references, so each call sees the current buffer size and events.
    const auto process = [&processor, &buffer, &midi] {
        const juce::ScopedLock callbackLock (processor.getCallbackLock());
        if (processor.isSuspended())
            buffer.clear();
        else
            processor.processBlock (buffer, midi);
    };

    // One block of silence before the song, as a host plays between loading a project and the
    // start of playback: whatever the player queued for itself while loading is taken now, not
    // in the song's first block. It is not written.
    playHead.setSamplePosition (0);
    buffer.clear();
    process();

    if (ready != nullptr)
        if (auto result = ready(); result.failed())
            return result;

    const auto& events = schedule.events();
    size_t nextEvent = 0;

    for (std::int64_t start = 0; start < total; start += settings.blockSize)
    {
        // With a total of 1000 and blocks of 512 the loop renders 512 and then 488 samples. The
        // block size must be positive, or start would not advance.
        const int numSamples = (int) std::min<std::int64_t> (settings.blockSize, total - start);
        // The last argument keeps the allocated memory when the final block is shorter.
        buffer.setSize (processorChannels, numSamples, false, false, true);
        buffer.clear();

        // The processor may have left MIDI of its own here, which must not be played back to it.
        midi.clear();
        // nextEvent carries on from block to block, which relies on events sorted by position. In
        // the block that starts at 512, an event at 600 gets offset 88.
        for (; nextEvent < events.size() && events[nextEvent].samplePosition < start + numSamples; ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].samplePosition - start));

        playHead.setSamplePosition (start);
        process();

        if (auto written = output.write (buffer, numSamples); written.failed())
            return written;

        if (progress != nullptr && ! progress ((double) (start + numSamples) / (double) total))
            return juce::Result::fail ("render interrupted");
    }

    return juce::Result::ok();
}
