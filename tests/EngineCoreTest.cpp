/*
 * Checks how the instrument turns queued events into settings, active groups and voices. Events
 * are only queued when a helper is called, and take effect in the next render, so each test
 * queues, renders a few samples and then looks at the state. The clock is the fixture's nowMs,
 * which stands still unless a test moves it, so start times and holds are exact. Some tests build
 * their own instrument instead, so that ramps and group lists start from a known state. Expected
 * results are lists of notes, zones or group names in pool or list order, so the order is tested
 * as well as the content.
 */
#include "support/EngineFixture.h"

#include "engine/PitchGainTables.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

using EngineCore = EngineFixture;

TEST_F (EngineCore, EventsApplyAtTheirSampleInsideTheBlock)
{
    // Controller 7 at 120 moves the volume target to about 0.683; the volume ramps toward it by
    // 0.01 per sample from the sample the event is dispatched on, so the gain left at the end of
    // the block tells on which sample the event was applied.
    struct Row { int offset; int expectedSteps; };
    // The steps are the samples left in the block: offset 230 leaves 256 - 230 = 26, so the gain
    // ends at 1 - 0.26 = 0.74. Offset 0 leaves 256, but the ramp of about 0.317 is finished after
    // 32.
    const Row rows[] = {
        { 0, 32 },   // reaches the target
        { 230, 26 },
        { 255, 1 },
        { 300, 1 },  // past the block end: applied on the last sample
        { 254, 2 },
    };

    for (const auto& row : rows)
    {
        // Each row needs a new instrument, because the ramp has to start from a gain of 1.
        MInstrument fresh;
        fresh.setSampleRate (44100.0f);
        fresh.enqueueEvent (0xB0, 0, 7, 120, row.offset);

        std::vector<float> left (256), right (256);
        float* channels[] = { left.data(), right.data() };
        fresh.renderBlock (channels, 2, 256);

        // Controller 7 runs from -60 dB at 0 to 0 dB at 127, so 120 is 7 / 127 of the way down,
        // about -3.3 dB.
        const float target = std::pow (10.0f, (7.0f / 127.0f * -60.0f) / 20.0f);
        // The ramp stops at the target instead of stepping past it: 32 steps alone would give
        // 0.68, below 0.683.
        const float expected = std::max (target, 1.0f - 0.01f * (float) row.expectedSteps);
        EXPECT_NEAR (fresh.volumeGain(), expected, 1.0e-4) << "offset " << row.offset;
    }
}

TEST_F (EngineCore, EventsQueuedDuringABlockWaitForTheNextOne)
{
    addZone (defaultGroup(), 0, 127);
    render (64);
    // Queued after a block has been rendered, so the note must stay silent until the second render
    // picks it up.
    noteOn (60, 100, 0, -1);
    EXPECT_TRUE (playingNotes().empty());
    render (64);
    EXPECT_EQ (playingNotes(), std::vector<int> { 60 });
}

TEST_F (EngineCore, AnEventForNowNeverHoldsBackTheEventsQueuedAfterIt)
{
    Zone& zone = addZone (defaultGroup(), 0, 127);
    // This short sample is what makes the timing visible. A note started at sample 0 has run out
    // by the end of the block, while one held back to the end would still be playing.
    zone.settings.sampleEnd = 8; // a voice started on the first sample has ended by the sixteenth
    nowMs = 1.0e7;               // hours after the clock's origin, before the first block

    controller (20, 1, 0, -1);
    noteOn (60, 100, 0, 0);
    render (16);

    EXPECT_EQ (instrument.controllerValue (20), 1);
    EXPECT_TRUE (playingNotes().empty());
}

TEST_F (EngineCore, ControllersWriteTheirSettings)
{
    Group& group = defaultGroup();
    addZone (group, 0, 127);

    // The value is read through a function because it has to be fetched after the render, not when
    // the table is built.
    struct Row { int controller, value; std::function<float()> read; float expected; };
    // The rows run in order on one instrument. Pan is (value - 64) / 64, so 96 gives 0.5, and
    // cutoff is the fifth power of value / 127, about 0.0325 for 64. The last row depends on the
    // one before it: a bend range of 0 is ignored and the 12 remains.
    const Row rows[] = {
        { 7, 0, [&] { return instrument.settings.masterVolume; }, -60.0f },
        { 7, 127, [&] { return instrument.settings.masterVolume; }, 0.0f },
        { 10, 0, [&] { return instrument.settings.masterPan; }, -1.0f },
        { 8, 96, [&] { return instrument.settings.masterPan; }, 0.5f },
        { 74, 127, [&] { return instrument.settings.filterCutoff; }, 1.0f },
        { 74, 64, [&] { return instrument.settings.filterCutoff; }, std::pow (64.0f / 127.0f, 5.0f) },
        { 91, 127, [&] { return instrument.settings.reverbSend; }, 1.0f },
        { 72, 127, [&] { return group.settings.releaseScale; }, 2.0f },
        { 73, 0, [&] { return group.settings.attackScale; }, 0.0f },
        { 75, 127, [&] { return group.settings.decayScale; }, 2.0f },
        { 76, 127, [&] { return group.settings.sustainScale; }, 2.0f },
        { 1, 127, [&] { return instrument.settings.lfoDepth; }, 1.0f },
        { 6, 12, [&] { return (float) instrument.pitchBendRangeSemitones(); }, 12.0f },
        { 6, 0, [&] { return (float) instrument.pitchBendRangeSemitones(); }, 12.0f },
    };

    for (const auto& row : rows)
    {
        controller (row.controller, row.value);
        render (8);
        EXPECT_NEAR (row.read(), row.expected, 1.0e-5) << "controller " << row.controller << " value " << row.value;
        // The raw value is stored even when the setting ignores it, as with controller 6 at 0.
        EXPECT_EQ (instrument.controllerValue (row.controller), row.value);
    }
}

TEST_F (EngineCore, PitchBendRampsToTheRangeAtFullDeflection)
{
    instrument.enqueueEvent (0xE0, 0, 127, 127, 0); // 16383: full up
    render (1);
    // One rendered sample moves the ratio by one step of 0.01, from 1 to 1.01.
    EXPECT_NEAR (instrument.pitchBendRatio(), 1.01f, 1.0e-6);

    render (100);
    // The default range is two semitones, a ratio of about 1.1225. That is 13 steps away, so 100
    // samples are plenty.
    EXPECT_NEAR (instrument.pitchBendRatio(), std::pow (2.0f, 2.0f / 12.0f), 1.0e-3);

    instrument.enqueueEvent (0xE0, 0, 0, 64, 0); // 8192: centre
    render (100);
    EXPECT_FLOAT_EQ (instrument.pitchBendRatio(), 1.0f);

    instrument.enqueueEvent (0xE0, 0, 0, 0, 0); // 0: full down
    render (100);
    EXPECT_NEAR (instrument.pitchBendRatio(), std::pow (2.0f, -2.0f / 12.0f), 1.0e-3);
}

//==================================================================================================
// Group activation

namespace
{
    // One value serves as channel, note, controller and program number, since the trigger mode
    // decides which of them counts. The cases use mode 0 for always, 1 for channel, 2 for key
    // switch, 3 for controller range, 4 for program and 5 for manual. The low and high limits
    // matter to mode 3.
    struct GroupSetup
    {
        const char* name;
        int triggerMode;
        int triggerValue = 0; // channel, note, controller or program
        int low = 0, high = 0;
        bool disabled = false;
    };

    // The expected names are in the order of the instrument's active list, so a right set in the
    // wrong order fails.
    struct ActivationCase
    {
        const char* description;
        std::vector<GroupSetup> groups;
        std::vector<EventRecord> events; // offsets unused
        std::vector<std::string> expectedActive;
    };

    // The status byte holds both message kind and channel: 0x92 is a note-on on channel 2.
    EventRecord event (int status, int data1, int data2) { return { (std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2, 0, 0 }; }
} // namespace

TEST_F (EngineCore, EventsActivateGroupsByTriggerMode)
{
    // Order explains several cases. After a key switch the list holds only ks24, and the next
    // event adds the always group behind it, giving ks24, A. A program change does not activate
    // its group by itself, but the following event finds the new program in force. A note-on for
    // note 1 re-tests controller 1, whose stored value 0 lies within 0 to 10.
    const ActivationCase cases[] = {
        { "always groups join at the first event", { { "A", 0 } }, { event (0xB0, 20, 1) }, { "A" } },
        { "channel groups follow the latest event of any kind",
          { { "ch2", 1, 2 }, { "ch3", 1, 3 } }, { event (0x92, 60, 100), event (0xB3, 20, 0) }, { "ch3" } },
        { "a key switch empties the list before adding its group",
          { { "A", 0 }, { "ks24", 2, 24 }, { "ks25", 2, 25 } }, { event (0x90, 25, 100), event (0x90, 24, 100) }, { "ks24" } },
        { "always groups return at the next event after a key switch",
          { { "A", 0 }, { "ks24", 2, 24 } }, { event (0x90, 24, 100), event (0x80, 24, 0) }, { "ks24", "A" } },
        { "a key switch of velocity 0 still switches",
          { { "ks24", 2, 24 }, { "ks25", 2, 25 } }, { event (0x90, 24, 100), event (0x90, 25, 0) }, { "ks25" } },
        { "controller groups activate inside their range",
          { { "cc1", 3, 1, 64, 127 }, { "cc1low", 3, 1, 0, 63 } }, { event (0xB0, 1, 100) }, { "cc1" } },
        { "controller groups switch when the value leaves the range",
          { { "cc1", 3, 1, 64, 127 }, { "cc1low", 3, 1, 0, 63 } }, { event (0xB0, 1, 100), event (0xB0, 1, 10) }, { "cc1low" } },
        { "other controllers leave controller groups alone",
          { { "cc1", 3, 1, 64, 127 } }, { event (0xB0, 1, 100), event (0xB0, 2, 0) }, { "cc1" } },
        { "a message of another kind with the controller number as data 1 re-tests the stored value",
          { { "cc1", 3, 1, 0, 10 } }, { event (0x90, 1, 100) }, { "cc1" } },
        { "a program change takes effect from the next event",
          { { "p5", 4, 5 } }, { event (0xC0, 5, 0) }, {} },
        { "program groups activate at the event after the change",
          { { "p5", 4, 5 }, { "p0", 4, 0 } }, { event (0xC0, 5, 0), event (0xB0, 20, 0) }, { "p5" } },
        { "manual groups are left alone", { { "M", 5 } }, { event (0x90, 60, 100) }, {} },
        { "disabled groups never become active", { { "A", 0, 0, 0, 0, true } }, { event (0x90, 60, 100) }, {} },
    };

    for (const auto& c : cases)
    {
        MInstrument fresh;
        // Removes what a new instrument starts with, so only the groups of the case can appear in
        // the result.
        fresh.clear();
        for (const auto& setup : c.groups)
        {
            Group* group = fresh.addGroup (setup.name);
            group->settings.triggerMode = setup.triggerMode;
            group->settings.triggerChannel = setup.triggerValue;
            group->settings.triggerNote = setup.triggerValue;
            group->settings.triggerController = setup.triggerValue;
            group->settings.triggerProgram = setup.triggerValue;
            group->settings.triggerLow = setup.low;
            group->settings.triggerHigh = setup.high;
            group->settings.disabled = setup.disabled ? 1 : 0;
        }

        // Splits the status into kind and channel. All events get offset 0 and therefore rely on
        // being dispatched in the order they were queued.
        for (const auto& e : c.events)
            fresh.enqueueEvent (e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, 0);

        std::vector<float> left (16), right (16);
        float* channels[] = { left.data(), right.data() };
        fresh.renderBlock (channels, 2, 16);

        std::vector<std::string> active;
        for (int i = 0; i < fresh.activeGroupCount(); ++i)
        {
            active.push_back (fresh.activeGroupAt (i)->name);
            // The flag in the group's settings must agree with its place in the list.
            EXPECT_EQ (fresh.activeGroupAt (i)->settings.active, 1) << c.description;
        }

        EXPECT_EQ (active, c.expectedActive) << c.description;
    }
}

//==================================================================================================
// Zone selection

TEST_F (EngineCore, StackStartsEveryZoneOfTheCellInOrder)
{
    Group& group = defaultGroup();
    Zone& a = addZone (group, 60, 60);
    Zone& b = addZone (group, 60, 60);
    Zone& c = addZone (group, 60, 60);
    // A zone on the neighbouring key, which must not join the stack on 60.
    addZone (group, 61, 61);

    noteOn (60);
    render (16);

    // Zones are compared by address, so the references taken above must remain valid while more
    // zones are added.
    EXPECT_EQ (playingZones(), (std::vector<const Zone*> { &a, &b, &c }));
    EXPECT_EQ (group.stackCursor, 0);
}

TEST_F (EngineCore, NotesOutsideTheGroupRangesStartNothing)
{
    Group& group = defaultGroup();
    addZone (group, 0, 127);
    group.settings.lowKey = 40;
    group.settings.highKey = 80;
    group.settings.lowVelocity = 10;
    group.settings.highVelocity = 100;

    // Each note misses exactly one of the four limits, by one step.
    for (auto [note, velocity] : { std::pair { 39, 50 }, { 81, 50 }, { 60, 9 }, { 60, 101 } })
        noteOn (note, velocity);
    render (16);
    EXPECT_TRUE (playingNotes().empty());

    // These two notes sit exactly on the limits, which belong to the range.
    noteOn (40, 10);
    noteOn (80, 100);
    render (16);
    EXPECT_EQ (playingNotes(), (std::vector<int> { 40, 80 }));
}

TEST_F (EngineCore, RoundRobinCyclesThroughTheCellFromTheSecondZone)
{
    Group& group = defaultGroup();
    group.settings.zoneSelection = 1;
    Zone* zones[] = { &addZone (group, 60, 60), &addZone (group, 60, 60), &addZone (group, 60, 60) };

    // The cursor moves on before the zone is taken, so from 0 the first pick is 1, then 2, then
    // back to 0.
    const int expectedPicks[] = { 1, 2, 0, 1, 2 };
    for (int expected : expectedPicks)
    {
        noteOn (60);
        render (16);
        ASSERT_EQ (playingZones().size(), 1u);
        EXPECT_EQ (playingZones()[0], zones[expected]);
        // Ends the voice so that the next pass again finds exactly one zone playing.
        releaseEverything();
    }
}

TEST_F (EngineCore, RandomRobinNeverRepeatsThePreviousPick)
{
    // Seeds the C library generator, so picks drawn from it repeat from run to run.
    std::srand (1234);
    Group& group = defaultGroup();
    group.settings.zoneSelection = 2;
    for (int i = 0; i < 3; ++i)
        addZone (group, 60, 60);

    const Zone* previous = nullptr;
    std::set<const Zone*> seen;
    for (int i = 0; i < 60; ++i)
    {
        noteOn (60);
        render (16);
        ASSERT_EQ (playingZones().size(), 1u);
        const Zone* picked = playingZones()[0];
        // The first comparison is against a null pointer and cannot fail. From the second note on
        // it tests two picks in a row.
        EXPECT_NE (picked, previous) << "note " << i;
        seen.insert (picked);
        previous = picked;
        releaseEverything();
    }

    // Without this, a selection that merely swapped between two zones would pass.
    EXPECT_EQ (seen.size(), 3u);
}

TEST_F (EngineCore, RandomSelectionsPlayTheOnlyZoneOfASingleZoneCell)
{
    for (int selection : { 1, 2, 3 })
    {
        Group& group = *instrument.addGroup ("single");
        instrument.activateGroup (&group);
        instrument.deactivateGroup (&defaultGroup());
        // Mode 5 is left alone by events, so the group stays active only because it was activated
        // by hand above. The default group is taken out so that it cannot add voices.
        group.settings.triggerMode = 5;
        group.settings.zoneSelection = selection;
        Zone& only = addZone (group, 60, 60);

        for (int i = 0; i < 4; ++i)
        {
            noteOn (60);
            render (16);
            // A cell of one zone has no other zone to move on to, so repeating it is the only way
            // to play anything, even for the mode that avoids repeats.
            EXPECT_EQ (playingZones(), std::vector<const Zone*> { &only }) << "selection " << selection << " note " << i;
            releaseEverything();
        }

        // Otherwise the zone of this pass would sound along with the one of the next.
        instrument.deactivateGroup (&group);
    }
}

TEST_F (EngineCore, TotalRandomReachesEveryZone)
{
    std::srand (99);
    Group& group = defaultGroup();
    group.settings.zoneSelection = 3;
    for (int i = 0; i < 4; ++i)
        addZone (group, 60, 60);

    std::set<const Zone*> seen;
    // Repeats are allowed in this mode, so reaching all four zones takes some luck. With even
    // chances, 80 picks miss one of them less than once in a billion runs.
    for (int i = 0; i < 80; ++i)
    {
        noteOn (60);
        render (16);
        ASSERT_EQ (playingZones().size(), 1u);
        seen.insert (playingZones()[0]);
        releaseEverything();
    }

    EXPECT_EQ (seen.size(), 4u);
}

//==================================================================================================
// Voices

TEST_F (EngineCore, WithAllVoicesBusyTheOldestIsStolenAndStartsTheNewNoteAfterItsFade)
{
    setPolyphony (4);
    addZone (defaultGroup(), 0, 127);

    // The times are deliberately out of pool order: the oldest is voice 1 at 1500 ms, so a choice
    // by position would take voice 0 and fail.
    const double startTimes[] = { 2000.0, 1500.0, 3000.0, 2500.0 };
    for (int i = 0; i < 4; ++i)
    {
        nowMs = startTimes[i];
        noteOn (60 + i);
        render (8);
    }

    noteOn (70);
    render (8);

    MVoice& stolen = *instrument.voiceAt (1); // started at 1500 ms
    // While it fades, the stolen voice is both released and pending. It still reports its old note
    // and takes the new one only after the fade.
    EXPECT_TRUE (stolen.isPending());
    EXPECT_TRUE (stolen.isReleased());
    EXPECT_EQ (stolen.note(), 61);

    render (64); // the fast fade takes about 44 samples
    EXPECT_FALSE (stolen.isPending());
    EXPECT_TRUE (stolen.isPlaying());
    EXPECT_FALSE (stolen.isReleased());
    EXPECT_EQ (stolen.note(), 70);
    // The list follows the pool, and 70 stands where 61 was, so the same voice was used again.
    EXPECT_EQ (playingNotes(), (std::vector<int> { 60, 70, 62, 63 }));
}

TEST_F (EngineCore, TheFastFadeOfAStolenVoiceTakesAbout44Samples)
{
    setPolyphony (1);
    Zone& zone = addZone (defaultGroup(), 0, 127);
    // A release of five seconds, far longer than the fade, shows that stealing does not use the
    // zone's own release.
    zone.settings.release = 5000.0f;
    zone.updatePlaybackValues();

    noteOn (60);
    render (8);
    noteOn (61);

    int samples = 0;
    // Rendering one sample at a time counts the fade exactly. The limit of 1000 ends the loop if
    // the new note never starts.
    while (instrument.voiceAt (0)->note() != 61 && samples < 1000)
    {
        render (1);
        ++samples;
    }

    EXPECT_GE (samples, 40);
    EXPECT_LE (samples, 48);
}

TEST_F (EngineCore, VoicesStartedInTheSameMillisecondAreStolenInPoolOrder)
{
    setPolyphony (3);
    addZone (defaultGroup(), 0, 127);
    // The clock does not move between these notes, so their start times are equal and only the
    // position in the pool can decide. Voice 0 goes first.
    noteOn (60);
    noteOn (61);
    noteOn (62);
    render (8);

    noteOn (63);
    render (8);
    EXPECT_TRUE (instrument.voiceAt (0)->isPending());
    EXPECT_FALSE (instrument.voiceAt (1)->isPending());
}

TEST_F (EngineCore, SustainHoldsReleasedNotesUntilThePedalLifts)
{
    addZone (defaultGroup(), 0, 127);
    noteOn (60);
    controller (64, 127);
    // The pedal is queued before the note-off, and events with equal offsets keep that order. The
    // note-off therefore finds the pedal down and only marks the voice as sustained.
    noteOff (60);
    render (16);

    MVoice& voice = *instrument.voiceAt (0);
    EXPECT_TRUE (voice.isPlaying());
    EXPECT_FALSE (voice.isReleased());
    EXPECT_TRUE (voice.isSustained());

    // A value of 0 lifts the pedal, and the note-off that was held back now takes effect.
    controller (64, 0);
    render (16);
    EXPECT_TRUE (voice.isReleased());
}

TEST_F (EngineCore, ANoteOffCancelsAPendingRestartEvenWithSustainDown)
{
    setPolyphony (1);
    addZone (defaultGroup(), 0, 127);
    noteOn (60);
    render (8);

    controller (64, 127);
    noteOn (61, 100, 0); // steals the only voice, queued for channel tag 0
    noteOff (61);
    render (8);
    // The pedal holds notes that are sounding. The new note has not begun, so its note-off removes
    // it altogether.
    EXPECT_FALSE (instrument.voiceAt (0)->isPending());

    render (20000); // the stolen note fades at its own release rate and nothing follows it
    EXPECT_FALSE (instrument.voiceAt (0)->isPlaying());
    // Still the old note number, so the voice ended without ever starting 61.
    EXPECT_EQ (instrument.voiceAt (0)->note(), 60);
}

TEST_F (EngineCore, NoteOffsReleaseOnlyMatchingVoices)
{
    Group& group = defaultGroup();
    Zone& oneShot = addZone (group, 70, 70);
    oneShot.settings.playMode = 1;
    // Stops at 69 so that each note starts one voice: 60 takes voice 0 and the one-shot on 70
    // takes voice 1.
    addZone (group, 0, 69);
    group.settings.triggerMode = 1; // voices carry channel tag 1 (MIDI channel 0)
    group.settings.triggerChannel = 0;

    noteOn (60, 100, 0);
    noteOn (70, 100, 0);
    render (8);

    noteOff (60, 5); // another channel: the group leaves the active list, but voices stay
    noteOff (70, 0); // one-shot ignores note-off
    render (8);
    EXPECT_FALSE (instrument.voiceAt (0)->isReleased());
    EXPECT_FALSE (instrument.voiceAt (1)->isReleased());

    // Now the channel matches the tag the voice was given when it started, so the note is
    // released. The one-shot has had its own note-off by now and still plays on.
    noteOff (60, 0);
    render (8);
    EXPECT_TRUE (instrument.voiceAt (0)->isReleased());
    EXPECT_FALSE (instrument.voiceAt (1)->isReleased());
}

TEST_F (EngineCore, MonoFastReleasesPlayingVoicesBeforeEachNote)
{
    instrument.settings.voiceMode = 1;
    addZone (defaultGroup(), 0, 127);
    noteOn (60);
    render (8);
    noteOn (64);
    // A single sample shows both voices at once, before the fast fade of the old one is over.
    render (1);

    EXPECT_TRUE (instrument.voiceAt (0)->isReleased());
    EXPECT_EQ (instrument.voiceAt (1)->note(), 64);
    EXPECT_FALSE (instrument.voiceAt (1)->isReleased());
    // Longer than the fade of about 44 samples, so only the new note is left.
    render (64);
    EXPECT_EQ (playingNotes(), std::vector<int> { 64 });
}

TEST_F (EngineCore, LegatoRepitchesThePlayingVoice)
{
    instrument.settings.voiceMode = 2;
    addZone (defaultGroup(), 0, 127);
    noteOn (60);
    render (8);
    noteOn (64);
    // Two notes arrive in the same block and the last one decides the pitch. The single voice 0
    // carries on unreleased, so no new voice was started.
    noteOn (67);
    render (8);

    EXPECT_EQ (playingNotes(), std::vector<int> { 67 });
    EXPECT_FALSE (instrument.voiceAt (0)->isReleased());
}

TEST_F (EngineCore, ExclusiveGroupsCutEachOther)
{
    Group& group = defaultGroup();
    Zone& open = addZone (group, 46, 46);
    Zone& closed = addZone (group, 42, 42);
    // Both zones share number 3, so starting one cuts the other. The zone on 60 keeps the default
    // and must not be affected.
    open.settings.exclusiveGroup = closed.settings.exclusiveGroup = 3;
    addZone (group, 60, 60);

    noteOn (46);
    noteOn (60);
    render (8);
    noteOn (42);
    // Looks right after the new note starts, while the cut voice is still there to be examined.
    render (1);

    EXPECT_TRUE (instrument.voiceAt (0)->isReleased());
    EXPECT_FALSE (instrument.voiceAt (1)->isReleased());
}

TEST_F (EngineCore, AllNotesOffAndResetControllersFastReleaseEveryVoice)
{
    addZone (defaultGroup(), 0, 127);

    // Controller 121 does its work by way of the other two and needs one block more. All three
    // take the same path of renders, and the 64 samples cover that extra block as well as the
    // fade.
    for (int number : { 120, 123, 121 })
    {
        noteOn (60);
        noteOn (64);
        render (8);
        controller (number, 0);
        render (8); // 121 queues 120 and 123 for the next block
        render (64);
        EXPECT_TRUE (playingNotes().empty()) << "controller " << number;
    }
}

TEST_F (EngineCore, ReleaseTriggerGroupsPlayOnNoteOffWithAVelocityFadingOverTheHold)
{
    // In real time the hold is measured on the wall clock. Offline a bounce runs faster than real
    // time: the clock stands still here, and the hold is the audio rendered between the note's
    // events, whatever the blocks.
    Group& group = defaultGroup();
    group.settings.releaseTrigger = 1;
    group.settings.releaseTriggerTime = 100.0f;
    // The velocity itself is not read. The three zones split it into 1 to 63, 64 to 127 and 0, so
    // the zone that plays shows which range it fell into.
    Zone& soft = addZone (group, 0, 127, 1, 63);
    Zone& loud = addZone (group, 0, 127, 64, 127);
    Zone& silent = addZone (group, 0, 127, 0, 0);

    struct Row { double heldMs; int offlineBlockSize; const Zone* expected; };
    const Row rows[] = {
        { 10.0, 0, &loud },      // trunc (0.9 x 100) = 90
        { 60.0, 0, &soft },      // trunc (0.4 x 100) = 40
        { 150.0, 0, &silent },   // held past the fade time: velocity 0
        { 10.0, 512, &loud },
        { 60.0, 512, &soft },
        { 60.0, 37, &soft },
        { 60.0, 2048, &soft },
        { 150.0, 128, &silent },
    };

    for (const auto& row : rows)
    {
        const bool offline = row.offlineBlockSize > 0;
        // Set before the note-on, so that both ends of the hold are measured in the same way.
        instrument.setRenderingOffline (offline);
        nowMs = 10000.0;
        // Starts five samples into the block, so a hold counted only in whole blocks would be off.
        noteOn (60, 100, 0, 5);
        if (offline)
        {
            // 60 ms at 44.1 samples per ms is 2646 frames.
            const int heldFrames = (int) std::lround (row.heldMs * 44.1);
            int rendered = 0;
            // Renders whole blocks until the one that contains the note-off. For 60 ms in blocks
            // of 512 the note-off is due at 5 + 2646 = 2651, five blocks cover 2560, and the rest
            // gives offset 91. For 10 ms the loop does not run, and both events share one block.
            for (; rendered + row.offlineBlockSize <= 5 + heldFrames; rendered += row.offlineBlockSize)
                render (row.offlineBlockSize);
            noteOff (60, 0, 5 + heldFrames - rendered);
            render (row.offlineBlockSize);
        }
        else
        {
            render (8);
            EXPECT_TRUE (playingZones().empty()) << "a release-trigger group does not play on note-on";
            // In real time only the clock moves. The few samples rendered in between do not stand
            // for the length of the hold.
            nowMs += row.heldMs;
            noteOff (60);
            render (8);
        }

        EXPECT_EQ (playingZones(), std::vector<const Zone*> { row.expected }) << "held " << row.heldMs << " ms"
                                                                              << (offline ? " offline in blocks of " : "")
                                                                              << (offline ? std::to_string (row.offlineBlockSize) : "");
        releaseEverything();
    }
}

TEST_F (EngineCore, AFullQueueInReverseOrderIsDispatchedByOffsetKeepingTheQueueOrderOfEqualOffsets)
{
    // The worst order for sorting: every event due before the one queued ahead of it. The
    // controller's last value tells which event came last: of the two due last, the one queued
    // second.
    controller (20, 11, 0, 9000);
    controller (20, 22, 0, 9000);
    // Fills the remaining places with offsets that fall from the queue size down to 3. The queue
    // size must stay below 9000, or the two events above would no longer be the last ones due.
    for (int i = 0; i < MInstrument::maxQueuedEvents - 2; ++i)
        controller (20, i & 127, 0, MInstrument::maxQueuedEvents - i);
    // One sample more than 9000, so that offset 9000 still falls inside the block.
    render (9001);
    EXPECT_EQ (instrument.controllerValue (20), 22);
    EXPECT_EQ (instrument.droppedEventCount(), 0);
}

TEST_F (EngineCore, ReleaseTriggerGroupsStayQuietWhileSustainIsDown)
{
    Group& group = defaultGroup();
    group.settings.releaseTrigger = 1;
    addZone (group, 0, 127);

    // The pedal goes down before the note, so it already holds the note when the note-off arrives.
    // The release sound must not start at that point.
    controller (64, 127);
    noteOn (60);
    noteOff (60);
    render (8);
    EXPECT_TRUE (playingZones().empty());
}

TEST_F (EngineCore, FixedVelocityReplacesThePlayedOneButNotForZoneSelection)
{
    instrument.settings.fixedVelocity = 127;
    instrument.settings.lfoDepthSource = 3; // velocity sets the depth from the played velocity
    Group& group = defaultGroup();
    Zone& soft = addZone (group, 0, 127, 0, 63);
    addZone (group, 0, 127, 64, 127);

    // Both checks depend on the played velocity of 20. With the fixed 127 in its place, the upper
    // zone would play and the depth would be the one for 127.
    noteOn (60, 20);
    render (8);
    EXPECT_EQ (playingZones(), std::vector<const Zone*> { &soft });
    EXPECT_FLOAT_EQ (instrument.settings.lfoDepth, MLFO::velocityCurveValue (0, 20));
}

TEST_F (EngineCore, TheEventQueueHasAFixedCapacityAndNeverGrowsOnTheAudioThread)
{
    for (int i = 0; i < MInstrument::maxQueuedEvents + 10; ++i)
        controller (20, i & 127);

    // The first events fill the queue and the ten after that are counted and dropped, not stored.
    EXPECT_EQ (instrument.droppedEventCount(), 10);
    render (32);
    // The render has emptied the queue, so a new event must be accepted again after the overflow.
    controller (20, 5);
    render (32);
    EXPECT_EQ (instrument.controllerValue (20), 5);
}

TEST_F (EngineCore, SharedTablesQuantiseTowardZero)
{
    struct Row { float input; float expected; };
    const Row semitoneRows[] = {
        { 0.0f, 1.0f },
        { 12.0f, 2.0f },
        { -12.0f, 0.5f },
        { 0.009f, 1.0f },                                 // under a cent rounds to nothing
        { -0.019f, std::pow (2.0f, -0.01f / 12.0f) },    // toward zero, not down
        { 1.005f, std::pow (2.0f, 1.0f / 12.0f) },       // fractions of a cent are dropped
        { 30.0f, std::pow (2.0f, 30.0f / 12.0f) },       // exact outside the table
    };
    // The tolerance is relative and far finer than one cent, which changes the ratio by about
    // 0.058 %. A value rounded to the wrong cent therefore fails.
    for (const auto& row : semitoneRows)
        EXPECT_NEAR (PitchGainTables::semitoneRatio (row.input), row.expected, row.expected * 1.0e-5) << row.input;

    // Small values are cut toward zero here as well: -0.004 dB must give 1, where the exact gain
    // of about 0.99954 would miss the tolerance. Boosts above 0 dB and levels below -60 dB still
    // have to follow the formula.
    const Row decibelRows[] = {
        { 0.0f, 1.0f },
        { -6.0f, std::pow (10.0f, -6.0f / 20.0f) },
        { -60.0f, 0.001f },
        { -0.004f, 1.0f },
        { 6.0f, std::pow (10.0f, 6.0f / 20.0f) },
        { -80.0f, 0.0001f },
    };
    for (const auto& row : decibelRows)
        EXPECT_NEAR (PitchGainTables::decibelGain (row.input), row.expected, row.expected * 1.0e-5) << row.input;
}
