/*
 * Drives an instrument through a scripted session: a test adds zones to a group, sends MIDI-style
 * events, renders blocks and then reads which voices are playing. The constructor sets the clock
 * and a 44100 Hz sample rate before the test body runs. Time stands still until a test changes
 * nowMs, so rendering alone does not advance the clock.
 */
#pragma once

#include "instrument/MInstrument.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

/** An instrument driven directly through its engine interface, with a clock the test sets. */
class EngineFixture : public ::testing::Test
{
protected:
    /* Static so that the captureless lambda given to setClock can read it. The tests of a process
       share it, so the constructor puts it back to 1000. */
    static inline double nowMs = 0.0;

    EngineFixture()
    {
        nowMs = 1000.0;
        instrument.setClock ([] { return nowMs; });
        instrument.setSampleRate (44100.0f);
    }

    Group& defaultGroup() { return *instrument.groupAt (0); }

    /** A zone that plays for a long time, so that voices only stop when the test says so. */
    Zone& addZone (Group& group, int lowKey, int highKey, int lowVelocity = 0, int highVelocity = 127)
    {
        auto zone = std::make_unique<Zone> (instrument);
        zone->settings.rootKey = 60;
        zone->settings.lowKey = lowKey;
        zone->settings.highKey = highKey;
        zone->settings.lowVelocity = lowVelocity;
        zone->settings.highVelocity = highVelocity;
        /* 2^40 is about 1.1 million million, far beyond what a test renders, so neither the sample
           end nor the loop end is reached. */
        zone->settings.sampleEnd = 1ull << 40;
        zone->settings.loopEnd = 1ull << 40;
        zone->settings.release = 100.0f;
        /* Taken before the move: ownership passes to the group, but the zone stays at the same
           address. */
        Zone& added = *zone;
        group.addZone (std::move (zone));
        return added;
    }

    void setPolyphony (int voices)
    {
        instrument.settings.polyphony = voices;
        instrument.rebuildVoices();
    }

    /* Advances the engine by one block and throws the sound away. */
    void render (int numSamples, int numChannels = 2)
    {
        std::vector<std::vector<float>> buffers ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        instrument.renderBlock (pointers.data(), numChannels, numSamples);
    }

    /* The status byte carries no channel bits; the channel travels as its own argument. */
    void noteOn (int note, int velocity = 100, int channel = 0, int offset = 0)
    {
        instrument.enqueueEvent (0x90, channel, note, velocity, offset);
    }

    void noteOff (int note, int channel = 0, int offset = 0)
    {
        instrument.enqueueEvent (0x80, channel, note, 0, offset);
    }

    void controller (int number, int value, int channel = 0, int offset = 0)
    {
        instrument.enqueueEvent (0xB0, channel, number, value, offset);
    }

    /** The notes of the playing voices, in pool order. */
    std::vector<int> playingNotes() const
    {
        /* Idle voices are skipped, so an index in the result is not a pool index. */
        std::vector<int> notes;
        for (int i = 0; i < instrument.voiceCount(); ++i)
            if (instrument.voiceAt (i)->isPlaying())
                notes.push_back (instrument.voiceAt (i)->note());
        return notes;
    }

    /** The zones of the playing voices, in pool order. */
    std::vector<const Zone*> playingZones() const
    {
        std::vector<const Zone*> zones;
        for (int i = 0; i < instrument.voiceCount(); ++i)
            if (instrument.voiceAt (i)->isPlaying())
                zones.push_back (instrument.voiceAt (i)->zone());
        return zones;
    }

    void releaseEverything()
    {
        instrument.stopAllVoices();
    }

    MInstrument instrument;
};
