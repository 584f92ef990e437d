/*
 * Drives CDUN the way a host does: it queries buses and programs, calls prepareToPlay, then passes
 * audio and MIDI buffers to processBlock and looks at the public instrument to see what arrived.
 * Sound itself is not compared; the tests read voices, controller values, tempo and meter peaks.
 * Tests that need a sounding note first put a zone into the default group with addLongZone, and
 * playingNotes lists the result. The last test covers the look and feel that instances share
 * through JUCE's global default.
 */
#include "processor/CDUN.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
    std::unique_ptr<CDUN> makeProcessor()
    {
        return std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
    }

    struct FixedPlayHead : juce::AudioPlayHead
    {
        // Empty stands for a host that reports no position, which differs from a position whose
        // tempo and metre are unset.
        std::optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (position)
                return *position;
            return {};
        }
    };

    /** A default group zone across the keyboard whose voices play for a long time. */
    void addLongZone (CDUN& processor)
    {
        auto zone = std::make_unique<Zone> (processor.instrument);
        zone->settings.lowKey = 0;
        zone->settings.highKey = 127;
        zone->settings.highVelocity = 127;
        // About 1.1 trillion, so no voice reaches the end of its sample within the few short
        // blocks rendered here.
        zone->settings.sampleEnd = 1ull << 40;
        // The group takes ownership, so zone is null afterwards.
        processor.instrument.groupAt (0)->addZone (std::move (zone));
    }

    // Notes come in voice index order, not in the order they were played, so a test that expects a
    // sequence also relies on how voices are handed out.
    std::vector<int> playingNotes (const MInstrument& instrument)
    {
        std::vector<int> notes;
        for (int i = 0; i < instrument.voiceCount(); ++i)
            if (instrument.voiceAt (i)->isPlaying())
                notes.push_back (instrument.voiceAt (i)->note());
        return notes;
    }
} // namespace

TEST (Processor, DeclaresSixteenStereoOutputBusesAndNoInputs)
{
    auto processor = makeProcessor();

    EXPECT_EQ (processor->getName(), "PELKA-TRZQ-V.01");
    EXPECT_EQ (processor->vendorName, "Feldrin Composer-VST");
    EXPECT_EQ (processor->getBusCount (true), 0);
    ASSERT_EQ (processor->getBusCount (false), 16);
    // Sixteen buses of two channels; the tests below size their buffers to these 32.
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 32);

    for (int bus = 0; bus < 16; ++bus)
    {
        const auto* output = processor->getBus (false, bus);
        EXPECT_EQ (output->getName(), bus == 0 ? juce::String ("Main") : "Aux " + juce::String (bus));
        EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (output->isEnabledByDefault());
    }

    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

TEST (Processor, AcceptsStereoBusesOfWhichAuxiliaryOnesMayBeSwitchedOff)
{
    auto processor = makeProcessor();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // main goes to bus 0 and aux to each of the other fifteen.
    struct Row { const char* description; juce::AudioChannelSet main, aux; bool expected; };
    const Row rows[] = {
        { "all stereo", stereo, stereo, true },
        { "mono auxiliary bus", stereo, mono, false },
        { "disabled auxiliary bus", stereo, juce::AudioChannelSet::disabled(), true },
        { "mono main bus", mono, stereo, false },
        { "disabled main bus", juce::AudioChannelSet::disabled(), stereo, false },
        { "surround main bus", juce::AudioChannelSet::create5point1(), stereo, false },
    };

    for (const auto& row : rows)
    {
        // JUCE rejects a layout whose bus counts differ from the processor's before asking about
        // channel sets. The layout therefore has sixteen outputs and no inputs, so that the
        // channel sets decide the result.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (row.main);
        for (int bus = 1; bus < 16; ++bus)
            layout.outputBuses.add (row.aux);

        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), row.expected) << row.description;
    }
}

TEST (Processor, QueuesShortMidiMessagesInOrderAndSkipsSystemExclusive)
{
    auto processor = makeProcessor();
    addLongZone (*processor);
    processor->prepareToPlay (48000.0, 128);

    juce::AudioBuffer<float> buffer (32, 128);
    juce::MidiBuffer midi;
    // Placed between the two notes, so a skip that also dropped or moved the message after it
    // would show.
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage (sysex, (int) sizeof (sysex)), 4);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 99), 6);

    processor->processBlock (buffer, midi);

    EXPECT_EQ (playingNotes (processor->instrument), (std::vector<int> { 60, 64 }));
    EXPECT_EQ (processor->instrument.controllerValue (20), 99);
    // The block consumes its MIDI, so a buffer passed in again does not replay its events.
    EXPECT_TRUE (midi.isEmpty());
}

TEST (Processor, PassesTheHostTempoAndTimeSignatureDenominator)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;

    processor->processBlock (buffer, midi); // no play head: nothing changes
    EXPECT_FLOAT_EQ (processor->instrument.tempoBpm(), 120.0f);
    EXPECT_EQ (processor->instrument.tempoDenominator(), 4);

    // Declared after the processor and therefore destroyed before it, which is why the pointer is
    // cleared at the end of the test.
    FixedPlayHead playHead;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (96.0);
    // Only the 8 reaches the engine's tempo data checked here; the default denominator is 4.
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 6, 8 });
    playHead.position = info;
    processor->setPlayHead (&playHead);
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (processor->instrument.tempoBpm(), 96.0f);
    EXPECT_EQ (processor->instrument.tempoDenominator(), 8);

    // Values the host leaves out fall back to 120 and 4; the earlier 96 and 8 are not kept.
    playHead.position = juce::AudioPlayHead::PositionInfo {}; // the host leaves tempo and metre out
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (processor->instrument.tempoBpm(), 120.0f);
    EXPECT_EQ (processor->instrument.tempoDenominator(), 4);

    playHead.position.reset(); // the host reports no position
    info.setBpm (140.0);
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (processor->instrument.tempoBpm(), 120.0f);
    processor->setPlayHead (nullptr);
}

TEST (Processor, NonRealtimeRenderingStillReachesTheEngine)
{
    auto processor = makeProcessor();
    addLongZone (*processor);
    // Set before prepareToPlay, so the processor is prepared already knowing that it renders
    // offline.
    processor->setNonRealtime (true);
    processor->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);

    EXPECT_EQ (playingNotes (processor->instrument), std::vector<int> { 60 });
    // The meters have to stay at zero even though a voice is playing.
    for (const auto& peak : processor->meterPeaks)
        EXPECT_EQ (peak.load(), 0.0f);
}

TEST (Processor, ResetReleasesPlayingVoices)
{
    auto processor = makeProcessor();
    addLongZone (*processor);
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);

    processor->reset();
    // The first call emptied midi, so this block brings no new note and only lets the reset take
    // effect. The voice is then checked for being released, not for having stopped.
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (processor->instrument.voiceAt (0)->isReleased());
}

TEST (Processor, ProgramCallsAnswerForAnEmptyInstrumentList)
{
    auto processor = makeProcessor();
    // No program exists, yet the current index still reads 0, so the name lookup must accept both
    // 0 and -1 and answer with an empty string.
    EXPECT_EQ (processor->getNumPrograms(), 0);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (-1), juce::String());
    EXPECT_EQ (processor->getProgramName (0), juce::String());
}

TEST (Processor, ADestroyedInstanceLeavesNoDanglingDefaultLookAndFeel)
{
    auto first = makeProcessor();
    auto second = makeProcessor();
    // Kept for comparing addresses only; once second is destroyed it must not be dereferenced.
    const juce::LookAndFeel* secondLookAndFeel = &second->lookAndFeel;
    // The instance created last supplies the global default.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), secondLookAndFeel);

    second.reset();
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), secondLookAndFeel);
    // The default does not pass back to the older instance either, although that one is still
    // alive.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &first->lookAndFeel);
}
