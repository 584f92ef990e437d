/*
 * Checks the instrument's in-memory state directly, with no instrument file involved. The fixture
 * supplies a fresh instrument with its default group and a helper that adds zones; each test
 * changes that state and then reads back settings, group lists, grid cells or computed gains.
 * Selection and activation are separate states: one group may be current while several are active.
 * Tests that count notifications attach a local delegate and detach it again before it goes out of
 * scope.
 */
#include "support/EngineFixture.h"

#include <cmath>
#include <string>

namespace
{
    // Counts two of the notifications. The other callbacks give neutral answers: true lets a load
    // go on, and an empty reply offers no replacement sample.
    struct CountingDelegate : KWTDelegate
    {
        bool loadProgress (float, const std::string&, const std::string&) override { return true; }
        void activeGroupsChanged() override { ++activeChanges; }
        void locateSample (const std::string&, char* reply) override { reply[0] = 0; }
        void propertiesChanged() override { ++propertyChanges; }

        int activeChanges = 0;
        int propertyChanges = 0;
    };
} // namespace

using InstrumentModel = EngineFixture;

TEST_F (InstrumentModel, ANewInstrumentHasOneActiveCurrentDefaultGroupCoveringTheKeyboard)
{
    ASSERT_EQ (instrument.groupCount(), 1);
    Group& group = defaultGroup();

    EXPECT_EQ (group.name, "Default Group");
    EXPECT_EQ (instrument.currentGroup(), &group);
    EXPECT_EQ (instrument.currentGroupIndex(), 0);
    EXPECT_TRUE (instrument.isGroupActive (&group));
    EXPECT_EQ (group.settings.active, 1);
    EXPECT_EQ (group.zoneCount(), 0);
    EXPECT_EQ (group.settings.lowKey, 0);
    EXPECT_EQ (group.settings.highKey, 127);
    EXPECT_EQ (group.settings.lowVelocity, 0);
    EXPECT_EQ (group.settings.highVelocity, 127);
    EXPECT_EQ (group.settings.triggerController, 1);
    EXPECT_FLOAT_EQ (group.settings.attackScale, 1.0f);
    EXPECT_FLOAT_EQ (group.settings.releaseScale, 1.0f);

    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.vendor, "Kellgrove");
}

TEST_F (InstrumentModel, ANewInstrumentHasTheDefaultSettings)
{
    const InstrumentSettings& s = instrument.settings;

    struct Row { const char* field; double actual; double expected; };
    // Integers and floats share one table as doubles. The tolerance used below is needed because a
    // float such as 0.7f becomes about 0.69999999 when widened, so an exact comparison with 0.7
    // would fail.
    const Row rows[] = {
        { "streamBufferFrames", (double) s.streamBufferFrames, 44100 },
        { "storedStreamBufferFrames", (double) s.storedStreamBufferFrames, 44100 },
        { "sampleStorage16", (double) s.sampleStorage16, 1 },
        { "diskStreaming", (double) s.diskStreaming, 1 },
        { "polyphony", (double) s.polyphony, 32 },
        { "interpolation", (double) s.interpolation, 2 },
        { "velocityCurve", (double) s.velocityCurve, 0 },
        { "voiceMode", (double) s.voiceMode, 0 },
        { "glideTime", s.glideTime, 0 },
        { "masterVolume", s.masterVolume, 0 },
        { "lfoShape", (double) s.lfoShape, 0 },
        { "lfoDestination", (double) s.lfoDestination, 1 },
        { "lfoDepthSource", (double) s.lfoDepthSource, 1 },
        { "lfoRate", s.lfoRate, 3.0 },
        { "velocityFloor", (double) s.velocityFloor, -48 },
        { "velocitySpan", (double) s.velocitySpan, 0 },
        { "outputClip", (double) s.outputClip, 1 },
        { "distortionDrive", s.distortionDrive, 1.0 },
        { "distortionGain", s.distortionGain, 0.7 },
        { "delayTime", s.delayTime, 0.25 },
        { "delayFeedback", s.delayFeedback, 0.01 },
        { "reverbSize", s.reverbSize, 0.6 },
        { "reverbDamping", s.reverbDamping, 1.0 },
        { "reverbWidth", s.reverbWidth, 0.7 },
        { "reverbMix", s.reverbMix, 0.5 },
        { "fixedVelocity", (double) s.fixedVelocity, 0 },
        { "themeColour", (double) s.themeColour, 0 },
    };

    for (const auto& row : rows)
        EXPECT_NEAR (row.actual, row.expected, 1.0e-6) << row.field;

    // The voice pool must already match the default polyphony, without a load or a recompute.
    EXPECT_EQ (instrument.voiceCount(), 32);
}

TEST_F (InstrumentModel, ClearRemovesTheContentButKeepsNamesAndSettings)
{
    instrument.name = "Piano";
    instrument.settings.masterVolume = -6.0f;
    instrument.backgroundImage.assign (10, 1);
    instrument.backgroundImageSize = 10;
    instrument.extraText = "notes";
    addZone (defaultGroup(), 0, 127);

    instrument.clear();

    // Clearing leaves no group at all, not a fresh default one, so callers must cope with a null
    // current group and index -1 until a group is added.
    EXPECT_EQ (instrument.groupCount(), 0);
    EXPECT_EQ (instrument.activeGroupCount(), 0);
    EXPECT_EQ (instrument.currentGroup(), nullptr);
    EXPECT_EQ (instrument.currentGroupIndex(), -1);
    EXPECT_EQ (instrument.backgroundImageSize, 0u);
    EXPECT_TRUE (instrument.backgroundImage.empty());
    EXPECT_TRUE (instrument.extraText.empty());
    EXPECT_EQ (instrument.name, "Piano");
    EXPECT_EQ (instrument.vendor, "Kellgrove");
    EXPECT_FLOAT_EQ (instrument.settings.masterVolume, -6.0f);
}

TEST_F (InstrumentModel, ResetDefaultsRestoresUserSettingsButKeepsStorageChoices)
{
    // These two fields survive the reset, while reverbMix returns from 0.1 to 0.5 and the name
    // returns to its default.
    instrument.settings.polyphony = 7;
    instrument.settings.cabinetOn = 1;
    instrument.settings.reverbMix = 0.1f;
    instrument.name = "Piano";

    instrument.resetDefaults();

    EXPECT_EQ (instrument.settings.polyphony, 7);
    EXPECT_EQ (instrument.settings.cabinetOn, 1);
    EXPECT_FLOAT_EQ (instrument.settings.reverbMix, 0.5f);
    EXPECT_EQ (instrument.name, "Untitled");
}

TEST_F (InstrumentModel, CurrentGroupOutOfRangeLeavesNone)
{
    // Adding a group also makes it current, hence index 1 straight away.
    instrument.addGroup ("Second");
    EXPECT_EQ (instrument.currentGroupIndex(), 1);

    for (int index : { -1, 2, 100 })
    {
        // Selecting a valid group first means each bad index must clear the selection itself;
        // otherwise the null left by the previous pass would hide an ignored call. With two
        // groups, 2 is the first index past the end.
        instrument.setCurrentGroup (0);
        instrument.setCurrentGroup (index);
        EXPECT_EQ (instrument.currentGroup(), nullptr) << index;
        EXPECT_EQ (instrument.currentGroupIndex(), -1) << index;
    }

    EXPECT_EQ (instrument.groupAt (-1), nullptr);
    EXPECT_EQ (instrument.groupAt (2), nullptr);
}

TEST_F (InstrumentModel, ActivatingTwiceListsOnceAndNotifiesOnce)
{
    CountingDelegate delegate;
    instrument.setDelegate (&delegate);
    Group* second = instrument.addGroup ("Second");

    // The second call finds the group already active and the third gets null. Neither changes the
    // list or notifies, so the counter stays at 1 with two groups active.
    instrument.activateGroup (second);
    instrument.activateGroup (second);
    instrument.activateGroup (nullptr);
    EXPECT_EQ (instrument.activeGroupCount(), 2);
    EXPECT_EQ (delegate.activeChanges, 1);

    instrument.deactivateGroup (second);
    instrument.deactivateGroup (second);
    EXPECT_EQ (instrument.activeGroupCount(), 1);
    EXPECT_EQ (second->settings.active, 0);
    EXPECT_EQ (delegate.activeChanges, 2);

    // Clears the remaining active group and its flag but sends no notification: the counter stays
    // at 2, unlike after deactivateGroup.
    instrument.deactivateAll();
    EXPECT_EQ (instrument.activeGroupCount(), 0);
    EXPECT_EQ (defaultGroup().settings.active, 0);
    EXPECT_EQ (delegate.activeChanges, 2);
    // The delegate is a local that dies before the fixture's instrument, so the pointer must not
    // be left behind.
    instrument.setDelegate (nullptr);
}

TEST_F (InstrumentModel, RecomputeNotifiesTheDelegate)
{
    CountingDelegate delegate;
    instrument.setDelegate (&delegate);
    instrument.recompute();
    EXPECT_EQ (delegate.propertyChanges, 1);
    instrument.setDelegate (nullptr);
}

TEST_F (InstrumentModel, TheGridListsEveryZoneCoveringACellInTheOrderAdded)
{
    // Arguments are low key, high key, low velocity and high velocity. The layer overlaps low on
    // 48 to 59 and both velocity zones on 60 to 64. The inverted range 60 to 59 and the range
    // starting at 130 match no cell of the 128-key grid.
    Group& group = defaultGroup();
    Zone& low = addZone (group, 0, 59, 0, 127);
    Zone& soft = addZone (group, 60, 72, 0, 63);
    Zone& loud = addZone (group, 60, 72, 64, 127);
    Zone& layer = addZone (group, 48, 64, 0, 127);
    Zone& inverted = addZone (group, 60, 59, 0, 127);
    addZone (group, 130, 200, 0, 127);

    struct Row { int note, velocity; std::vector<const Zone*> expected; };
    const Row rows[] = {
        { 0, 0, { &low } },
        { 59, 127, { &low, &layer } },
        { 60, 63, { &soft, &layer } },
        { 60, 64, { &loud, &layer } },
        { 65, 100, { &loud } },
        { 72, 0, { &soft } },
        { 73, 100, {} },
        { 127, 127, {} },
    };

    for (const auto& row : rows)
    {
        // The cell is copied into a vector so that the comparison covers order as well as
        // membership. At note 60, velocity 64, soft has ended at 63, which leaves loud and then
        // layer.
        const auto cell = group.zonesAt (row.note, row.velocity);
        EXPECT_EQ (std::vector<const Zone*> (cell.begin(), cell.end()), row.expected)
            << "note " << row.note << " velocity " << row.velocity;
    }

    for (int note = 0; note < 128; ++note)
        for (const Zone* zone : group.zonesAt (note, 100))
            EXPECT_NE (zone, &inverted);

    // After six adds the selection holds just the newest zone, at index 5.
    EXPECT_EQ (group.selectedZones, std::vector<Zone*> { group.zoneAt (5) });
}

TEST_F (InstrumentModel, ZonePlaybackValuesFollowTheZoneAndItsGroup)
{
    Group& group = defaultGroup();
    Zone& zone = addZone (group, 0, 127);
    zone.settings.volume = -6.0f;
    zone.settings.pan = 0.5f;
    zone.settings.sustain = -12.0f;
    zone.settings.decay = 0.0f;
    zone.settings.release = 0.0f;
    group.settings.gain = 3.0f;
    group.settings.pan = 0.25f;
    zone.updatePlaybackValues();

    // Zone volume and group gain add in decibels: -6 + 3 = -3 dB, a factor of about 0.708.
    EXPECT_NEAR (zone.volumeGain, std::pow (10.0f, -3.0f / 20.0f), 1.0e-6);
    // Pans add too: 0.5 + 0.25 = 0.75 to the right. The left side drops to 1 - 0.75 = 0.25 while
    // the right stays at full level.
    EXPECT_NEAR (zone.leftGain, 0.25f, 1.0e-6);
    EXPECT_NEAR (zone.rightGain, 1.0f, 1.0e-6);
    EXPECT_NEAR (zone.sustainGain, std::pow (10.0f, -12.0f / 20.0f), 1.0e-6);
    EXPECT_EQ (zone.attackCoef, 1.0f);
    // One millisecond at 44100 Hz is 44.1 samples, so the one-pole coefficient per sample is 1 -
    // exp(-1/44.1), about 0.0224.
    const float oneMsCoef = (float) (1.0 - std::exp (-1.0 / 44.1));
    EXPECT_NEAR (zone.decayCoef, oneMsCoef, 1.0e-6);   // sustain below 0 dB decays over 1 ms
    EXPECT_NEAR (zone.releaseCoef, oneMsCoef, 1.0e-6); // release 0 becomes 1 ms

    zone.settings.playMode = 1;
    // Plain conversion of -6 - 30 = -36 dB would give about 0.016, so the exact zero expected
    // below proves a cut-off at this group gain.
    group.settings.gain = -30.0f;
    zone.updatePlaybackValues();
    EXPECT_EQ (zone.releaseCoef, 0.0f); // one-shot keeps release 0
    EXPECT_EQ (zone.volumeGain, 0.0f);  // -30 dB silences the group
}
