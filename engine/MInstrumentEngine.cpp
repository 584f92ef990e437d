// The playing side of MInstrument: event queue and dispatch, controllers, group activation,
// zone picking, voice allocation and the per-sample render loop.

#include "instrument/MInstrument.h"

#include "PitchGainTables.h"
#include "StreamingWorker.h"
#include "VoiceKernels.h"
#include "instrument/Enumerations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    // The upper four bits of a status byte; the lower four carry the channel.
    enum MessageKind : int
    {
        noteOff = 0x80,
        noteOn = 0x90,
        polyPressure = 0xA0,
        controlChange = 0xB0,
        programChange = 0xC0,
        channelPressure = 0xD0,
        pitchWheel = 0xE0
    };

    // The largest change per sample of the bend ratio and the volume. A volume going from 1 to 0.5
    // takes about 50 samples, which avoids a click.
    constexpr float rampStep = 0.01f;

    // Landing exactly on the target matters: the render loop takes any difference between ratio
    // and target as a bend still moving. From 1 to 1.0595 takes five steps and a final snap.
    void rampToward (float& value, float target)
    {
        if (std::abs (target - value) < rampStep)
            value = target;
        else
            value += target > value ? rampStep : -rampStep;
    }

    bool isNoteOff (const EventRecord& e)
    {
        const int kind = e.status & 0xF0;
        return kind == noteOff || (kind == noteOn && e.data2 == 0);
    }
} // namespace

// Queues a MIDI message for the next block. Offset -1 means now. Other negative offsets are later
// compared as unsigned numbers, so they sort behind the rest and play on the block's last sample.
void MInstrument::enqueueEvent (int status, int channel, int data1, int data2, int offset)
{
    EventRecord event {};
    event.status = (std::uint8_t) ((status & 0xF0) | (channel & 0x0F));
    event.data1 = (std::uint8_t) data1;
    event.data2 = (std::uint8_t) data2;

    // "Now" lands on the next block's first sample. (Deriving an offset from the time since the
    // last block started would hold back every later event of that block behind it after a
    // stall, or before the first block.)
    event.offset = offset == -1 ? 0 : offset;

    // A full queue drops the event and counts it; the caller is not told.
    if (! pendingEvents.push (event))
        droppedEvents.fetch_add (1);
}

// Group changes travel through the same queue as notes, so they take effect in dispatch rather
// than while a block is walking the groups. The index is split over the two data bytes: 300
// becomes 44 and 1, and changeGroups puts it together again as 44 | (1 << 8).
void MInstrument::requestGroupChange (GroupCommand command, int groupIndex)
{
    if (groupIndex < 0 || groupIndex > 0xFFFF)
        return;

    EventRecord event {};
    event.command = (std::uint8_t) command;
    event.data1 = (std::uint8_t) (groupIndex & 0xFF);
    event.data2 = (std::uint8_t) (groupIndex >> 8);

    if (! pendingEvents.push (event))
        droppedEvents.fetch_add (1);
}

void MInstrument::changeGroups (const EventRecord& event)
{
    // An index with no group returns before the switch, so a select that finds nothing leaves the
    // active groups as they were.
    Group* group = groupAt (event.data1 | (event.data2 << 8));
    if (group == nullptr)
        return;

    switch ((GroupCommand) event.command)
    {
        // The choice holds until a MIDI message runs updateActiveGroups, which applies each
        // group's own trigger mode again.
        case GroupCommand::select:
            deactivateAll();
            activateGroup (group);
            break;
        case GroupCommand::activate:
            activateGroup (group);
            break;
        case GroupCommand::deactivate:
            deactivateGroup (group);
            break;
        case GroupCommand::none:
        default:
            break;
    }
}

// Renders one block by adding every voice into cleared buffers. Events are taken from the queue
// when the first span starts, so a block of zero samples leaves them queued.
void MInstrument::renderBlock (float* const* channels, int channelCount, int sampleCount)
{
    // Clearing comes before the early return, so a closing instrument hands the host silence
    // instead of old buffer contents.
    for (int c = 0; c < channelCount; ++c)
        if (channels[c] != nullptr)
            std::fill (channels[c], channels[c] + sampleCount, 0.0f);

    if (closing || channelCount <= 0 || channels[0] == nullptr)
        return;

    // The exchange takes the request and resets it in one step, so one request releases the voices
    // once.
    if (releaseAllRequested.exchange (false))
        for (auto& voice : voices)
            if (voice->isPlaying())
                voice->release();

    // The block is rendered in spans that end where the next event is due. Within a span the
    // per-sample engine values are worked out first, then each voice renders the whole span and
    // is summed into the buses, then the buses are finished sample by sample: the same samples,
    // in the same order of summation, as stepping every voice one sample at a time.
    constexpr int maxSpan = MVoice::maxSpan;
    MVoice::PitchModulation pitch[maxSpan];
    float pitchRatios[maxSpan];
    float volumes[maxSpan], pansLeft[maxSpan], pansRight[maxSpan];
    float voiceLeft[maxSpan], voiceRight[maxSpan];

    float* const mainLeft = channels[0];
    // Without a second channel both sides are summed into the first, and the master filter and
    // effects, which need two separate buffers, are skipped further down.
    float* const mainRight = channelCount > 1 && channels[1] != nullptr ? channels[1] : channels[0];

    for (int spanStart = 0; spanStart < sampleCount;)
    {
        const int lastSample = sampleCount - 1;
        // On the last sample every event left over is played, including those with an offset
        // beyond the block.
        dispatchEventsAt (spanStart, spanStart == lastSample);

        int spanEnd = std::min (spanStart + maxSpan, sampleCount);
        // While events are waiting, no span runs past the last sample, so one span starts exactly
        // there and can play the late ones. In a block of 512, an event at offset 600 ends the
        // span at 511 and is dispatched then. Events already due have been played by now, so the
        // span holds at least one sample.
        if (eventReadIndex < workingEvents.size())
            spanEnd = std::min (spanEnd, (int) std::min ((std::uint32_t) workingEvents[eventReadIndex].offset, (std::uint32_t) lastSample));

        const int numSamples = spanEnd - spanStart;

        for (int k = 0; k < numSamples; ++k)
        {
            // Compared before the step, so the sample on which the ratio reaches its target still
            // counts as moving.
            bendRamping = bendRatio != bendTarget;
            rampToward (bendRatio, bendTarget);
            rampToward (volume, volumeTarget);

            lfoValue = lfo.tick();
            if (settings.lfoDestination == LfoDestination::expression)
            {
                // Replaces the ramped volume. At depth 1 an LFO value of 1 gives 1 and a value of
                // -1 gives 0, while depth 0 rests at 0.5. When the LFO is pointed elsewhere, the
                // ramp carries on from the last value reached here.
                volume = std::abs (0.5f * lfoValue * settings.lfoDepth + 0.5f);
            }
            else if (settings.lfoDestination == LfoDestination::pan)
            {
                // A depth past 1 swings the pan to its ends and holds it there.
                const float pan = std::clamp (lfoValue * settings.lfoDepth, -1.0f, 1.0f);
                // The swept pan is written back to the settings, so a recompute during the sweep
                // derives its gains from the same pan instead of jumping to an older one.
                settings.masterPan = pan;
                updatePanGains (pan);
            }

            pitch[k].bendRatio = bendRatio;
            // A depth above 0 marks the sample active whatever the LFO's destination is; for
            // destinations other than pitch the LFO ratio just stays 1.
            pitch[k].active = bendRamping || settings.lfoDepth > 0.0f;
            pitch[k].lfoRatio = settings.lfoDestination == LfoDestination::pitch
                                    ? PitchGainTables::semitoneRatio (lfoValue * settings.lfoDepth)
                                    : 1.0f;
            volumes[k] = volume;
            pansLeft[k] = panLeft;
            pansRight[k] = panRight;
        }

        // Sorts the span into three kinds. A bend that settles after 6 of 32 samples is neither
        // steady nor active throughout, so it counts as varied.
        bool pitchSteady = true, everySampleActive = true;
        for (int k = 0; k < numSamples; ++k)
        {
            pitchSteady = pitchSteady && ! pitch[k].active && pitch[k].bendRatio == pitch[0].bendRatio
                          && pitch[k].lfoRatio == pitch[0].lfoRatio;
            everySampleActive = everySampleActive && pitch[k].active;
        }

        MVoice::SpanPitch spanPitch;
        spanPitch.kind = pitchSteady ? MVoice::SpanPitch::steady
                                     : everySampleActive ? MVoice::SpanPitch::everySampleActive : MVoice::SpanPitch::varied;

        // Under the pitch LFO every voice that does not glide steps by its base increment times
        // the same ratio per sample: worked out here once for all of them.
        if (spanPitch.kind == MVoice::SpanPitch::everySampleActive)
        {
            float largest = 0.0f;
            for (int k = 0; k < numSamples; ++k)
            {
                pitchRatios[k] = pitch[k].bendRatio * pitch[k].lfoRatio;
                largest = std::max (largest, pitchRatios[k]);
            }

            // The pointer refers to this block's stack array, which the next span may overwrite,
            // so a voice must not keep it.
            spanPitch.ratios = pitchRatios;
            spanPitch.largestRatio = largest;
        }

        float* const spanLeft = mainLeft + spanStart;
        float* const spanRight = mainRight + spanStart;

        for (const auto& owned : voices)
        {
            MVoice& voice = *owned;

            // renderSpan may return fewer samples than asked for, so the voice is called again for
            // the rest of the span while it still plays.
            for (int k = 0; k < numSamples && voice.isPlaying();)
            {
                // Read before rendering, because the voice may have moved on to its queued note's
                // zone, or have stopped, by the time renderSpan returns.
                const Zone* zone = voice.zone();
                const int produced = voice.renderSpan (voiceLeft + k, voiceRight + k, pitch + k, numSamples - k, spanPitch.from (k));
                const int end = k + produced;

                VoiceKernels::mixIntoBus (voiceLeft + k, voiceRight + k, volumes + k, pansLeft + k, pansRight + k, spanLeft + k,
                                          spanRight + k, produced);

                // A group sent to an auxiliary bus is heard there as well as on the main bus. A
                // voice that starts its queued note within its last sample sends that sample to
                // the new zone's bus.
                if (channelCount > 2 && produced > 0)
                {
                    const auto addToBus = [&] (const Zone* source, int from, int to) {
                        // Bus 0 is the main bus, already mixed above. Bus 1 uses channels 2 and 3,
                        // bus 2 uses 4 and 5; a bus the host did not supply is left out.
                        const int b = source->group != nullptr ? 2 * source->group->settings.outputBus : 0;
                        if (b < 2 || b + 1 >= channelCount || channels[b] == nullptr || channels[b + 1] == nullptr)
                            return;

                        VoiceKernels::mixIntoBus (voiceLeft + from, voiceRight + from, volumes + from, pansLeft + from,
                                                  pansRight + from, channels[b] + spanStart + from, channels[b + 1] + spanStart + from,
                                                  to - from);
                    };

                    // All but the last sample belong to the zone that was playing before the call;
                    // the last one goes by the zone the voice holds now.
                    addToBus (zone, k, end - 1);
                    addToBus (voice.isPlaying() ? voice.zone() : zone, end - 1, end);
                }

                // Without this, a playing voice that produces nothing would keep the loop running
                // forever.
                if (produced == 0)
                    break;

                k = end;
            }
        }

        // The buses are complete for the span: the main bus runs through the master filter and
        // the effects, then every stereo pair is clipped.
        if (channelCount >= 2 && mainRight != mainLeft)
            for (int i = spanStart; i < spanEnd; ++i)
            {
                // Only the main pair goes through the master filter and the effects; auxiliary
                // buses stay dry.
                masterFilter.process (mainLeft[i], mainRight[i]);
                effects.processMain (mainLeft[i], mainRight[i]);
            }

        if (settings.outputClip != 0)
            for (int c = 0; c + 1 < channelCount; c += 2)
                for (int i = spanStart; channels[c] != nullptr && channels[c + 1] != nullptr && i < spanEnd; ++i)
                {
                    channels[c][i] = std::clamp (channels[c][i], -1.0f, 1.0f);
                    channels[c + 1][i] = std::clamp (channels[c + 1][i], -1.0f, 1.0f);
                }

        // Whatever went wrong upstream, no NaN or infinity leaves the plug-in: one would silence
        // or ruin the host's whole mix.
        for (int c = 0; c < channelCount; ++c)
            for (int i = spanStart; channels[c] != nullptr && i < spanEnd; ++i)
                channels[c][i] = std::abs (channels[c][i]) <= std::numeric_limits<float>::max() ? channels[c][i] : 0.0f;

        spanStart = spanEnd;
    }

    if (groupScalesChanged)
    {
        // Controllers that scale the envelopes only set a flag, so a burst of them within a block
        // costs one update of the zones, made after the last sample.
        groupScalesChanged = false;
        for (auto& group : groups)
            group->updateZonePlaybackValues();
    }

    if (refillAsked)
    {
        // However many refills were asked for in the block, the worker is woken once.
        refillAsked = false;
        StreamingWorker::wake();
    }

    // Counted after the block, because eventTimeMs adds the position within the block itself.
    framesRendered += (std::uint64_t) sampleCount;
}

// The clock for note ages and for stealing. Offline, 48000 frames rendered plus an event at sample
// 240 give 48240 * 1000 / 48000 = 1005 ms.
double MInstrument::eventTimeMs() const
{
    // Offline the host renders faster (or slower) than the wall clock runs: time is the rendered
    // timeline there, so that a bounce plays as the performance sounded.
    if (renderingOffline)
        return (double) (framesRendered + (std::uint64_t) dispatchSample) * 1000.0 / (double) sampleRate();

    return clock();
}

// Plays the events due at sampleIndex and leaves eventReadIndex at the first one that is not,
// which renderBlock uses to end its span. It has to be called with index 0 first in each block,
// since that call fetches the events.
void MInstrument::dispatchEventsAt (int sampleIndex, bool lastSample)
{
    if (sampleIndex == 0)
    {
        workingEvents.clear();
        eventReadIndex = 0;

        EventRecord event;
        // Filling stops at the capacity, so push_back does not allocate here. What does not fit
        // stays queued for the next block.
        while (workingEvents.size() < workingEvents.capacity() && pendingEvents.pop (event))
            workingEvents.push_back (event);

        sortEventsByOffset();
    }

    // Set before dispatching, because eventTimeMs dates the notes by it when rendering offline.
    dispatchSample = sampleIndex;
    while (eventReadIndex < workingEvents.size())
    {
        const EventRecord event = workingEvents[eventReadIndex];
        if ((std::uint32_t) event.offset > (std::uint32_t) sampleIndex && ! lastSample)
            return;

        dispatch (event);
        ++eventReadIndex;
    }

    // An empty list with index 0 tells renderBlock that no event limits its span. Events queued
    // during dispatch wait for the next block.
    workingEvents.clear();
    eventReadIndex = 0;
}

void MInstrument::sortEventsByOffset()
{
    // Events from other threads may interleave with the host's, which come in order. Equal
    // offsets keep the order they were queued in. A merge sort through the scratch storage, so
    // that even a full queue in the worst order costs n log n, never n squared, and nothing is
    // allocated.
    const auto later = [] (const EventRecord& a, const EventRecord& b) {
        return (std::uint32_t) a.offset > (std::uint32_t) b.offset;
    };

    const size_t count = workingEvents.size();
    bool ordered = true;
    // Events usually arrive in order, and then this single pass is the whole cost.
    for (size_t i = 1; i < count && ordered; ++i)
        ordered = ! later (workingEvents[i - 1], workingEvents[i]);
    if (ordered)
        return;

    EventRecord* from = workingEvents.data();
    EventRecord* to = eventScratch.data();
    // Merges runs of 1, 2, 4 and so on, swapping the two buffers after each pass. The scratch
    // storage has to hold at least count events.
    for (size_t width = 1; width < count; width *= 2)
    {
        for (size_t start = 0; start < count; start += 2 * width)
        {
            // Both ends are cut to count, so an incomplete last run is merged or simply copied.
            const size_t middle = std::min (start + width, count), end = std::min (start + 2 * width, count);
            size_t a = start, b = middle, out = start;
            while (a < middle && b < end)
                to[out++] = later (from[a], from[b]) ? from[b++] : from[a++];
            while (a < middle)
                to[out++] = from[a++];
            while (b < end)
                to[out++] = from[b++];
        }
        std::swap (from, to);
    }

    // After an odd number of passes the result lies in the scratch storage: 5 events take widths
    // 1, 2 and 4, three passes, and are copied back.
    if (from != workingEvents.data())
        std::copy (from, from + count, workingEvents.data());
}

// The order matters here. A controller value is stored first because group triggers read it,
// groups are switched next so that a key-switch note can sound in the group it selects, then notes
// start, and releases come last.
void MInstrument::dispatch (const EventRecord& event)
{
    if (event.command != (std::uint8_t) GroupCommand::none)
    {
        changeGroups (event);
        return;
    }

    const int kind = event.status & 0xF0;
    const int channel = event.status & 0x0F;

    if (kind == controlChange)
        controllers[event.data1 & 127] = event.data2;

    updateActiveGroups (event);

    if (kind == noteOn && event.data2 > 0)
    {
        for (size_t g = 0; g < activeGroups.size(); ++g)
        {
            Group& group = *activeGroups[g];
            // Groups that play on release stay silent at note-on, but the velocity and time are
            // recorded for them below.
            if (group.settings.releaseTrigger == 0)
                triggerGroup (group, event.data1, event.data2);

            lastVelocity[event.data1 & 127] = event.data2;
            noteOnTimeMs[event.data1 & 127] = eventTimeMs();
        }
    }
    else if (isNoteOff (event))
    {
        for (size_t g = 0; g < activeGroups.size(); ++g)
        {
            Group& group = *activeGroups[g];
            // While the pedal is down, a key coming up does not start the release groups.
            if (group.settings.releaseTrigger == 0 || sustainDown)
                continue;

            const int note = event.data1 & 127;
            // A note with no recorded velocity is taken as played at 127.
            const int lastPlayed = lastVelocity[(size_t) note] != 0 ? lastVelocity[(size_t) note] : 127;
            int velocity = lastPlayed;
            const float fadeMs = group.settings.releaseTriggerTime;

            // The release sample gets quieter the longer the key was held. With a fade of 1000 ms,
            // a note played at 100 and held for 250 ms gives 75; from 1000 ms on the velocity is
            // 0. A time of 0 or less keeps the full velocity.
            if (fadeMs > 0.0f)
            {
                const double heldMs = eventTimeMs() - noteOnTimeMs[(size_t) note];
                velocity = fadeMs > heldMs ? (int) ((1.0 - heldMs / fadeMs) * lastPlayed) : 0;
            }

            triggerGroup (group, note, velocity);
        }
    }

    switch (kind)
    {
        case noteOff:
            releaseVoicesForNote (event.data1, channel);
            break;

        case noteOn:
            if (event.data2 == 0)
                releaseVoicesForNote (event.data1, channel);
            break;

        case polyPressure:
            if (settings.lfoDepthSource == LfoDepthSource::afterTouch)
                settings.lfoDepth = event.data2 / 127.0f;
            break;

        case controlChange:
            handleController (event.data1, event.data2);
            break;

        case programChange:
            // The program is kept one place past the controllers. Groups that follow it switch
            // when the next message runs updateActiveGroups, before that message's notes start.
            controllers[numControllers] = event.data1;
            break;

        case pitchWheel:
        {
            // Two 7-bit halves form 0 to 16383 with the centre at 8192. A value of 12288 gives a
            // bend of 0.5, one semitone when the range is 2. Only the target is set; renderBlock
            // ramps towards it.
            const int value = event.data2 * 128 + event.data1;
            const float bend = value == 8192 ? 0.0f : value / 8192.0f - 1.0f;
            bendTarget = PitchGainTables::semitoneRatio ((float) bendRangeSemitones * bend);
            break;
        }

        default:
            break;
    }
}

void MInstrument::handleController (int controller, int value)
{
    switch (controller)
    {
        case 1:
            if (settings.lfoDepthSource == LfoDepthSource::modWheel)
                settings.lfoDepth = value / 127.0f;
            break;

        case 6:
            // A range of 0 is ignored. A new range counts from the next bend message, as the
            // present target is not worked out again.
            if (value > 0)
                bendRangeSemitones = value;
            break;

        case 7:
            // Linear in decibels: 127 gives 0 dB, 64 about -29.8 dB and 0 gives -60 dB.
            settings.masterVolume = (127 - value) / 127.0f * -60.0f;
            recompute();
            break;

        case 8:
        case 10:
            // 64 is the centre, 0 is fully left and 127 reaches 0.984.
            settings.masterPan = (value - 64) / 64.0f;
            recompute();
            break;

        case 11:
            // From 0 dB at 127 down to -30 dB, a gain of about 0.032, at 0. This sets the same
            // target as recompute does, so whichever ran last decides the volume.
            volumeTarget = std::pow (10.0f, ((127 - value) / 127.0f * -30.0f) / 20.0f);
            break;

        case 64:
            if (value >= 64)
            {
                sustainDown = true;
            }
            else
            {
                sustainDown = false;
                // Only voices whose key came up while the pedal was down are released; keys still
                // held go on sounding.
                if (! closing)
                    for (auto& voice : voices)
                        if (voice->isPlaying() && voice->isSustained())
                            voice->release();
            }
            break;

        // Dividing by 63.5 maps 0 to 127 onto 0 to 2, so the middle position 64 leaves the times
        // almost unscaled at 1.008.
        case 72: setGroupScales (&GroupSettings::releaseScale, value / 63.5f); break;
        case 73: setGroupScales (&GroupSettings::attackScale, value / 63.5f); break;
        case 75: setGroupScales (&GroupSettings::decayScale, value / 63.5f); break;
        case 76: setGroupScales (&GroupSettings::sustainScale, value / 127.0f * 2.0f); break;

        case 74:
            // The fifth power spreads the low cutoffs over most of the travel: position 64 gives
            // about 0.0325.
            settings.filterCutoff = std::pow (value / 127.0f, 5.0f);
            recompute();
            break;

        case 91:
            // Through recompute this reaches setEffectParams, where a send above 0 turns on a
            // reverb that is switched off.
            settings.reverbSend = value / 127.0f;
            recompute();
            break;

        case 120:
        case 123:
            if (! closing)
                fastReleaseAllVoices();
            break;

        case 121:
            resetControllers();
            break;

        default:
            break;
    }
}

// Takes a pointer to the member to set, so one function serves all four envelope scales, and sets
// it in every group, active or not.
void MInstrument::setGroupScales (float GroupSettings::*scale, float value)
{
    for (auto& group : groups)
        group->settings.*scale = value;

    groupScalesChanged = true;
    recompute();
}

// Decides for every group whether the message switches it on or off. It runs for each MIDI message
// before any note starts, so it has to stay cheap.
void MInstrument::updateActiveGroups (const EventRecord& event)
{
    const int kind = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    bool keySwitchCleared = false;

    for (auto& owned : groups)
    {
        Group* group = owned.get();
        const GroupSettings& s = group->settings;

        if (s.disabled != 0)
        {
            deactivateGroup (group);
            continue;
        }

        switch (s.triggerMode)
        {
            case TriggerMode::always:
                activateGroup (group);
                break;

            case TriggerMode::channel:
                if (channel == s.triggerChannel)
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            case TriggerMode::note:
                if (kind == noteOn && event.data1 == s.triggerNote)
                {
                    // Clears the active groups once per message, before the first match, so that
                    // several groups sharing a trigger note end up active together. The loop
                    // relies on deactivateGroup taking the group out of activeGroups.
                    if (! keySwitchCleared)
                    {
                        keySwitchCleared = true;
                        while (! activeGroups.empty())
                            deactivateGroup (activeGroups.back());
                    }

                    activateGroup (group);
                }
                break;

            case TriggerMode::controller:
                if (event.data1 == s.triggerController)
                {
                    // dispatch has already stored the new value, and both ends of the range count
                    // as inside.
                    const int value = controllers[(size_t) (s.triggerController & 127)];
                    if (value >= s.triggerLow && value <= s.triggerHigh)
                        activateGroup (group);
                    else
                        deactivateGroup (group);
                }
                break;

            case TriggerMode::program:
                if (controllers[numControllers] == s.triggerProgram)
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            default:
                break;
        }
    }
}

void MInstrument::triggerGroup (Group& group, int note, int playedVelocity)
{
    const GroupSettings& s = group.settings;
    // Channels are tagged from 1 to 16, so that 0 can mean a voice that answers a note-off on any
    // channel.
    const int channelTag = s.triggerMode == TriggerMode::channel ? s.triggerChannel + 1 : 0;
    // A fixed velocity changes only how the voice sounds; the range check and the choice of zone
    // go by the velocity played.
    const int velocity = settings.fixedVelocity >= 1 && settings.fixedVelocity <= 127 ? settings.fixedVelocity
                                                                                      : playedVelocity;
    // The last two conditions keep the zone lookup inside its table even when a group's own ranges
    // are set wider.
    const bool inRange = note >= s.lowKey && note <= s.highKey
                         && playedVelocity >= s.lowVelocity && playedVelocity <= s.highVelocity
                         && note >= 0 && note < Group::numNotes
                         && playedVelocity >= 0 && playedVelocity < Group::numVelocities;

    if (inRange)
    {
        const auto cell = group.zonesAt (note, playedVelocity);
        const int count = (int) cell.size();

        if (s.zoneSelection == ZoneSelection::stack)
        {
            for (group.stackCursor = 0; group.stackCursor < count; ++group.stackCursor)
                startZone (*cell[(size_t) group.stackCursor], note, velocity, channelTag);

            group.stackCursor = 0;
        }
        else if (count > 0)
        {
            int pick;
            if (s.zoneSelection == ZoneSelection::roundRobin)
            {
                // The last pick belongs to the group, not to the cell, so notes share one
                // rotation. After pick 2, a cell of 3 zones goes back to 0.
                pick = (group.lastPick + 1) % count;
            }
            else
            {
                // Random robin moves a repeated pick on by one: with 4 zones, drawing 3 twice
                // plays 3 and then 0.
                pick = (int) (nextRandom() % (std::uint32_t) count);

                // A single-zone cell has nothing else to offer: it plays its zone.
                if (s.zoneSelection == ZoneSelection::randomRobin && pick == group.lastPick && count > 1)
                    pick = (pick + 1) % count;
            }

            group.lastPick = pick;
            startZone (*cell[(size_t) pick], note, velocity, channelTag);
        }
    }

    // Reached even when the note lies outside the group's range, and only after the zones have
    // started.
    if (settings.lfoDepthSource == LfoDepthSource::velocity)
        settings.lfoDepth = MLFO::velocityCurveValue (settings.velocityCurve, playedVelocity);
}

void MInstrument::startZone (Zone& zone, int note, int velocity, int channelTag)
{
    // Voices sharing a non-zero exclusive group are cut across all groups, as an open hi-hat is by
    // a closed one. This comes before the allocation, so the new voice is not cut itself.
    if (zone.settings.exclusiveGroup != 0)
        for (auto& voice : voices)
            if (voice->isPlaying() && voice->zone() != nullptr
                && voice->zone()->settings.exclusiveGroup == zone.settings.exclusiveGroup)
                voice->fastRelease();

    MVoice* voice = allocateVoice();
    // With a polyphony of 0 there are no voices and the note is dropped.
    if (voice == nullptr)
        return;

    // The new time also makes a stolen voice the youngest, so the next note steals a different
    // one.
    voice->setStartTime (eventTimeMs());
    voice->start (&zone, note, velocity, channelTag);
    lastNotePlayed = note;
}

// Finds a voice for a new note: a free one if possible, otherwise the one that started first, told
// to give up its note. Returns null only when there are no voices.
MVoice* MInstrument::allocateVoice()
{
    if (voices.empty())
        return nullptr;

    // The voices released here may still be fading, so the new note usually takes another, free
    // voice.
    if (settings.voiceMode == VoiceMode::mono && ! closing)
        fastReleaseAllVoices();

    if (settings.voiceMode == VoiceMode::legato)
    {
        for (auto& voice : voices)
        {
            if (voice->isPlaying())
            {
                // Legato hands the new note to the first playing voice. It is stolen first only if
                // it is already released and holds the last note played.
                if (voice->isReleased() && voice->note() == lastNotePlayed)
                    voice->steal();

                return voice.get();
            }
        }
    }

    for (auto& voice : voices)
        if (! voice->isPlaying())
            return voice.get();

    MVoice* oldest = voices.front().get();
    for (auto& voice : voices)
        if (voice->startTime() < oldest->startTime())
            oldest = voice.get();

    oldest->steal();
    return oldest;
}

void MInstrument::releaseVoicesForNote (int note, int channel)
{
    const int tag = channel + 1;

    for (size_t v = 0; v < voices.size(); ++v)
    {
        MVoice& voice = *voices[v];

        if (! voice.isPlaying() || voice.isReleased())
        {
            // A released voice may hold a queued note that has not begun. Its note-off cancels it
            // here; otherwise it would start with no note-off left to end it.
            if (voice.isPendingFor (note, tag))
                voice.cancelPending();
            continue;
        }

        // One-shot zones play to their end, and release-triggered voices were started by a
        // note-off, so neither answers one.
        const Zone* zone = voice.zone();
        if (zone == nullptr || zone->settings.playMode == PlayMode::oneShot || voice.note() != note
            || (voice.channel() != 0 && voice.channel() != tag)
            || (zone->group != nullptr && zone->group->settings.releaseTrigger != 0))
            continue;

        if (sustainDown)
        {
            // The voice plays on until controller 64 falls below 64.
            voice.setSustained (true);
            continue;
        }

        voice.release();
    }
}

void MInstrument::fastReleaseAllVoices()
{
    for (auto& voice : voices)
        if (voice->isPlaying())
            voice->fastRelease();
}

void MInstrument::stopAllVoices()
{
    // A queued note is dropped rather than started: its zone may be the one being destroyed.
    for (auto& voice : voices)
    {
        if (voice->isPlaying())
        {
            voice->cancelPending();
            voice->stop();
        }
    }

    // Covers idle streaming voices too, whose earlier refill requests may still be open.
    for (auto* voice : streamingVoices)
        voice->cancelRefills();
}

MVoice* MInstrument::voiceAt (int index) const
{
    return index >= 0 && index < (int) voices.size() ? voices[(size_t) index].get() : nullptr;
}

// Also recalculates the zones, which setEngineSampleRate alone leaves as they are.
void MInstrument::setSampleRate (float rate)
{
    setEngineSampleRate (rate);
    updateZonePlaybackValues();
}

void MInstrument::setEngineSampleRate (float rate)
{
    sampleRateHz.store (rate, std::memory_order_relaxed);
    effects.setEffectsSampleRate (rate);
    masterFilter.setMasterFilter (settings.filterType, settings.filterCutoff, rate);
    lfo.setSampleRate (rate);
    lfo.setRate (settings.lfoRate);
}

void MInstrument::updateZonePlaybackValues()
{
    if (! closing)
        for (auto& group : groups)
            group->updateZonePlaybackValues();
}

// A xorshift generator. The state must start at a value other than 0, since 0 would only produce
// more zeros.
std::uint32_t MInstrument::nextRandom()
{
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    return randomState;
}

void MInstrument::setTempo (float bpm, int denominator)
{
    // Measured against the last tempo taken up, so small steps add up: after 120, a report of
    // 120.05 is ignored and 120.15 is accepted.
    if (std::abs (bpm - tempo) > 0.1f || denominator != timeSignatureDenominator)
    {
        tempo = bpm;
        timeSignatureDenominator = denominator;
        effects.setTempo (bpm, denominator);

        // The delay works out its tempo-based times only in setEffectParams. If it is off, the
        // stored tempo is picked up when the settings are next given.
        if (settings.delayOn != 0)
            effects.setEffectParams (settings);
    }
}

// Lowers only the side being turned away from: pan 0.5 gives left 0.5 and right 1, and the centre
// leaves both at 1.
void MInstrument::updatePanGains (float pan)
{
    if (pan <= 0.0f)
    {
        panLeft = 1.0f;
        panRight = std::abs (pan + 1.0f);
    }
    else
    {
        panRight = 1.0f;
        panLeft = std::abs (1.0f - pan);
    }
}

// Derives the engine values from the settings after any change to them. Controllers reach it from
// within renderBlock, so the delegate may be called on the rendering thread.
void MInstrument::recompute()
{
    const float target = std::pow (10.0f, settings.masterVolume / 20.0f);
    // Gains below -120 dB count as silence.
    volumeTarget = target < 1.0e-6f ? 0.0f : target;
    updatePanGains (settings.masterPan);

    lfo.setRate (settings.lfoRate);
    lfo.setShape (settings.lfoShape);

    masterFilter.setMasterFilter (settings.filterType, settings.filterCutoff, sampleRate());
    effects.setEffectParams (settings);

    if (delegate != nullptr)
        delegate->propertiesChanged();
}

void MInstrument::setPitchBend (float normalisedBend)
{
    bendTarget = PitchGainTables::semitoneRatio ((float) bendRangeSemitones * normalisedBend);
}

void MInstrument::resetControllers()
{
    // Controller 121 has to stay in this list, because its handler calls this function and would
    // otherwise queue itself again in every block. The others listed keep their present values.
    static constexpr int kept[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };

    for (int controller = 0; controller < numControllers; ++controller)
        if (std::find (std::begin (kept), std::end (kept), controller) == std::end (kept))
            enqueueEvent (controlChange, 0, controller, 0, -1);
}

// Replaces all voices for the present polyphony and streaming settings. The lock holds off
// service, but renderBlock does not take it, so the caller must keep rendering stopped meanwhile.
void MInstrument::rebuildVoices()
{
    std::scoped_lock replacing (replacementMutex);

    for (auto& voice : voices)
        if (voice->isPlaying())
            voice->stop();

    // These are plain pointers to voices owned by the other list, so they are dropped before their
    // voices are destroyed.
    streamingVoices.clear();
    voices.clear();

    const int count = std::max (settings.polyphony, 0);
    voices.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        if (settings.diskStreaming != 0)
        {
            auto voice = std::make_unique<MDSVoice> (*this, settings.streamBufferFrames, settings.sampleStorage16 != 0);
            streamingVoices.push_back (voice.get());
            voices.push_back (std::move (voice));
        }
        else
        {
            voices.push_back (std::make_unique<MVoice> (*this));
        }
    }
}

// Reads sample data for the streaming voices away from the render loop, which only wakes the
// worker. It tries the lock rather than waiting, so a long load does not hold up the calling
// thread.
void MInstrument::service()
{
    if (closing)
        return;

    // Whoever replaces zones or voices holds the lock (a load also rewrites the settings): this
    // pass then leaves the instrument alone, and the outstanding requests are served at a later
    // wake-up.
    std::unique_lock replacing (replacementMutex, std::try_to_lock);
    if (! replacing.owns_lock() || settings.diskStreaming == 0)
        return;

    for (auto* voice : streamingVoices)
        voice->refill();
}
