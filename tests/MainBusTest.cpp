/*
 * Plays a note that reaches both the main bus and bus 2 and compares the two, so the auxiliary bus
 * serves as the dry reference. Buses are stereo pairs of channels: bus 2 is channels 4 and 5. With
 * a stage on, the two must differ; with the stages off, they must be identical.
 */
#include "support/VoiceFixture.h"

#include <functional>

// The engine runs its main bus, and only its main bus, through the master filter and the effects.
using MainBus = VoiceFixture;

TEST_F (MainBus, EffectsShapeTheMainBusAndLeaveAuxiliaryBusesDry)
{
    Zone& zone = addLevelZone (defaultGroup(), 0.5f);
    zone.updatePlaybackValues();
    defaultGroup().settings.outputBus = 2;

    struct Row { const char* stage; std::function<void (InstrumentSettings&)> switchOn; };
    const Row rows[] = {
        { "cabinet", [] (InstrumentSettings& s) { s.cabinetOn = 1; } },
        { "distortion", [] (InstrumentSettings& s) { s.distortionOn = 1; } },
        { "low-pass filter", [] (InstrumentSettings& s) { s.filterType = 1; s.filterCutoff = 0.01f; } },
    };

    for (const auto& row : rows)
    {
        // Clears the previous row's stage, so a difference on the main bus comes from this row's
        // stage alone.
        instrument.settings.cabinetOn = instrument.settings.distortionOn = instrument.settings.filterType = 0;
        row.switchOn (instrument.settings);
        instrument.recompute();

        noteOn (60, 127);
        const Output out = renderOutput (512, 32);

        EXPECT_GT (peak (out.channels[4], 0, 512), 0.0f) << row.stage;
        EXPECT_NE (out.channels[0], out.channels[4]) << row.stage << " changes the main bus";
        EXPECT_FLOAT_EQ (out.channels[4][511], 0.5f) << row.stage << " leaves the auxiliary bus dry";
        releaseEverything();
    }
}

TEST_F (MainBus, WithEveryStageOffTheMainBusCarriesTheVoicesUnchanged)
{
    addLevelZone (defaultGroup(), 0.5f);
    defaultGroup().settings.outputBus = 2;
    instrument.recompute();

    noteOn (60, 127);
    const Output out = renderOutput (512, 32);
    EXPECT_EQ (out.channels[0], out.channels[4]);
    EXPECT_EQ (out.channels[1], out.channels[5]);
}
