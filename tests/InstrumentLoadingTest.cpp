/*
 * Loads real instrument files through CDUN and checks what the host, the user and the audio see
 * before, during and after a load. Loading runs in the background and may stop to ask for a
 * missing sample, so the tests pump messages until the processor is idle before they read the
 * loaded instrument. HeldInteraction leaves a question pending until the test answers it, which
 * stops a load at a known point; ScriptedInteraction serves where no such stop is needed. Missing
 * samples are therefore used on purpose, to hold the loader.
 */
#include "processor/CDUN.h"
#include "authoring/InstrumentWriter.h"
#include "support/HeldInteraction.h"
#include "support/MessagePump.h"
#include "support/ScriptedInteraction.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
    class InstrumentLoading : public ::testing::Test
    {
    protected:
        // A folder remembered from an earlier test would be listed by a new processor, which could
        // then start a load that the test did not ask for.
        InstrumentLoading() { CDUN::settingsFile().deleteFile(); }
        ~InstrumentLoading() override { CDUN::settingsFile().deleteFile(); }

        static std::unique_ptr<CDUN> makeProcessor (std::shared_ptr<UserInteraction> interaction)
        {
            auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (std::move (interaction));
            return processor;
        }

        /** An instrument of groupCount groups, each with one zone playing sampleName (a one-second
            sine written beside the instrument unless missing). */
        juce::String writeInstrument (const std::string& name, int groupCount, const std::string& sampleName = "tone.wav",
                                      bool writeSample = true)
        {
            const std::string path = folder.file (name + ".kwt");
            // Without the sample the zone names a file that does not exist, so the load has to
            // search for it and then ask.
            if (writeSample)
            {
                std::vector<float> sine (44100);
                for (size_t i = 0; i < sine.size(); ++i)
                    sine[i] = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * (double) i / 44100.0);
                WavWriter::writeFile (folder.file (sampleName), sine, 1, 44100);
            }

            InstrumentWriter writer;
            writer.name = name;
            writer.vendor = "Maker of " + name;
            writer.settings.themeColour = 0xFF204060;
            for (int g = 0; g < groupCount; ++g)
            {
                auto& group = writer.addGroup ("Group " + std::to_string (g));
                // Only the first group starts active, so a note sounds through group 0 and a
                // restored state with another active group differs visibly from the file.
                group.settings.active = g == 0 ? 1 : 0;
                writer.addZone (group, sampleName, InstrumentWriter::zoneSettings (44100));
            }
            // ASSERT cannot be used here, because its bare return does not compile in a function
            // that returns a value.
            EXPECT_TRUE (writer.writeTo (path));
            return juce::String (path);
        }

        static bool waitUntilIdle (CDUN& processor)
        {
            // Both the flag and the job queue have to be clear. The zero timeout only polls:
            // blocking this thread would stop the message loop that a waiting load needs for its
            // question.
            return pumpMessagesUntil ([&] { return ! processor.loading.load() && processor.waitForLoadJobs (0); });
        }

        // The folder belongs to the fixture and so outlives the processors, which are locals of
        // the test bodies.
        TemporaryFolder folder;
    };
} // namespace

TEST_F (InstrumentLoading, AProgramChangeLoadsInTheBackgroundWithAudioSuspended)
{
    const juce::String path = writeInstrument ("piano", 2, "missing.wav", false);
    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    // No program is chosen explicitly; the scan itself starts loading the first instrument it
    // finds, which becomes program 0.
    processor->scanInstrumentFolder (juce::String (folder.path().string()));

    // The load stops at the missing sample's question: the host hears silence meanwhile.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));
    // The loader is held at its question, so these two checks cannot race with the end of the
    // load.
    EXPECT_TRUE (processor->loading.load());
    EXPECT_TRUE (processor->isSuspended());

    // An empty answer declines the question. It is not remembered for the next zone, which names
    // the same file and asks again.
    interaction->answer ({});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; })); // the second group's zone
    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));

    EXPECT_FALSE (processor->isSuspended());
    // Declined samples do not make a load fail: the instrument arrives with both groups although
    // neither zone has its sample.
    EXPECT_TRUE (processor->loadSucceeded.load());
    EXPECT_EQ (processor->currentInstrumentPath, path);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "piano");
    EXPECT_EQ (processor->instrument.groupCount(), 2);
}

TEST_F (InstrumentLoading, RequestingTheSamePathAgainDoesNotReload)
{
    const juce::String path = writeInstrument ("organ", 1);
    auto processor = makeProcessor (std::make_shared<ScriptedInteraction>());
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    ASSERT_EQ (processor->instrument.groupCount(), 1);

    // The changed name exists only in memory and serves as a marker: reading the file again would
    // bring back "Group 0".
    processor->instrument.groupAt (0)->name = "changed in memory";
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    EXPECT_EQ (processor->instrument.groupAt (0)->name, "changed in memory");
}

TEST_F (InstrumentLoading, AQuickSecondRequestDropsAFirstThatHasNotStarted)
{
    const juce::String blocking = writeInstrument ("blocking", 1, "absent.wav", false);
    // This instrument lacks a sample of its own, so if its load ever started, a second question
    // would give it away.
    const juce::String dropped = writeInstrument ("dropped", 1, "dropped-absent.wav", false);
    const juce::String last = writeInstrument ("last", 1);

    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    processor->loadInstrument (-1, blocking, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    // Both requests arrive while the first load is held, so neither can start yet and the later
    // one replaces the earlier.
    processor->loadInstrument (-1, dropped, {}, false);
    processor->loadInstrument (-1, last, {}, false);
    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));

    // One question means that only the blocking instrument reached its sample search.
    EXPECT_EQ (interaction->folderQuestions.joinIntoString ("|"), "Locate Sample Folder for absent.wav");
    EXPECT_EQ (processor->currentInstrumentPath, last);
    EXPECT_EQ (juce::String (processor->instrument.name), "last");
}

TEST_F (InstrumentLoading, AFailedLoadReportsOnceAndKeepsThePreviousInstrumentPlaying)
{
    const juce::String good = writeInstrument ("good", 3);
    const juce::String bad = juce::String (folder.file ("bad.kwt"));
    juce::File (bad).replaceWithText ("this is not an instrument");

    auto interaction = std::make_shared<ScriptedInteraction>();
    auto processor = makeProcessor (interaction);
    // createEditorIfNeeded hands ownership to the caller, so the test has to keep the editor and
    // delete it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    processor->loadInstrument (-1, good, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    processor->loadInstrument (-1, bad, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    // The report may arrive through the message loop after the load has gone idle, hence up to two
    // more seconds of pumping. The result is ignored because the checks below decide.
    pumpMessagesUntil ([&] { return interaction->messages.size() > 0; }, 2000);

    // The flag describes the latest attempt, while the path and the instrument go on describing
    // what is playing.
    EXPECT_FALSE (processor->loadSucceeded.load());
    EXPECT_EQ (interaction->messages.joinIntoString ("|"), "PELKA-TRZQ-V.01: Unable to load this instrument: " + bad);
    EXPECT_EQ (processor->currentInstrumentPath, good);
    EXPECT_EQ (processor->instrument.groupCount(), 3);

    // The previous instrument still plays.
    processor->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    processor->processBlock (buffer, midi);
    // At 44100 Hz, 512 samples hold about five cycles of a 440 Hz tone, enough to reach its peak.
    // The low threshold asks only for sound, not for a certain level.
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.01f);

    // After the failure the request is what plays: asking for the failed file again tries it
    // again, and reports again.
    processor->loadInstrument (-1, bad, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    // The first report is still in the list, so the wait is for a second entry.
    pumpMessagesUntil ([&] { return interaction->messages.size() > 1; }, 2000);
    EXPECT_EQ (interaction->messages.size(), 2);
    EXPECT_EQ (processor->currentInstrumentPath, good);
    // The processor must forget the editor before the unique_ptr deletes it at the end of the
    // test, or it would keep a pointer to a destroyed object.
    processor->editorBeingDeleted (editor.get());
}

TEST_F (InstrumentLoading, AMissingSampleIsFoundBelowItsFolderWithoutAsking)
{
    const juce::String path = writeInstrument ("kit", 1, "kick.wav", false);
    std::vector<float> click (4410, 0.25f);
    juce::File (juce::String (folder.file ("moved"))).createDirectory();
    // The zone expects kick.wav beside the instrument, but the only copy is one folder further
    // down.
    WavWriter::writeFile (folder.file ("moved/kick.wav"), click, 1, 44100);

    auto interaction = std::make_shared<ScriptedInteraction>();
    auto processor = makeProcessor (interaction);
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));

    EXPECT_TRUE (interaction->folderQuestions.isEmpty());
    ASSERT_EQ (processor->instrument.groupAt (0)->zoneCount(), 1);
    // The absence of questions alone would not show that the sample was read; this flag does.
    EXPECT_TRUE (processor->instrument.groupAt (0)->zoneAt (0)->loaded);
}

TEST_F (InstrumentLoading, ASavedStateReopensTheInstrumentWithItsAdjustmentsInANewProcessor)
{
    const juce::String path = writeInstrument ("strings", 3);
    juce::MemoryBlock state;
    {
        auto processor = makeProcessor (std::make_shared<ScriptedInteraction>());
        processor->loadInstrument (-1, path, {}, false);
        ASSERT_TRUE (waitUntilIdle (*processor));

        MInstrument& instrument = processor->instrument;
        instrument.settings.masterVolume = -7.5f;
        instrument.settings.delayOn = 1;
        instrument.groupAt (1)->settings.transpose = 5.0f;
        // Clearing first removes group 0, which the file marks active. The saved state then has
        // group 2 active and group 1 current, so mixing up the two indices would show.
        instrument.deactivateAll();
        instrument.activateGroup (instrument.groupAt (2));
        instrument.setCurrentGroup (1);
        processor->getStateInformation (state);
    }

    auto restored = makeProcessor (std::make_shared<ScriptedInteraction>());
    // The call also starts loading the instrument named in the state, so the adjustments can be
    // checked only once the processor is idle.
    restored->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*restored));

    const MInstrument& instrument = restored->instrument;
    EXPECT_EQ (restored->currentInstrumentPath, path);
    EXPECT_FLOAT_EQ (instrument.settings.masterVolume, -7.5f);
    EXPECT_EQ (instrument.settings.delayOn, 1);
    EXPECT_FLOAT_EQ (instrument.groupAt (1)->settings.transpose, 5.0f);
    ASSERT_EQ (instrument.activeGroupCount(), 1);
    // The pointers are compared: the active list must refer to the instrument's own group, not to
    // an equal copy.
    EXPECT_EQ (instrument.activeGroupAt (0), instrument.groupAt (2));
    EXPECT_EQ (instrument.currentGroupIndex(), 1);

    // Restoring the state of the instrument already requested applies it without reloading.
    restored->instrument.groupAt (0)->name = "kept";
    restored->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*restored));
    EXPECT_EQ (restored->instrument.groupAt (0)->name, "kept");
}

TEST_F (InstrumentLoading, StateCallsDuringALoadNeitherBlockNorLoseTheRequest)
{
    const juce::String slow = writeInstrument ("slow", 1, "gone.wav", false);
    const juce::String next = writeInstrument ("next", 2);
    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    processor->loadInstrument (-1, slow, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    // While the load waits for the question, the host saves and restores state on this thread.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    // The state begins with the path as zero-terminated UTF-8, and fromUTF8 stops at that zero.
    // The path is that of the requested instrument, although its load has not finished.
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (saved.getData())), slow);

    juce::MemoryBlock other;
    // getNumBytesAsUTF8 leaves out the terminator, so one byte is added for it. A state may
    // consist of the path alone, without adjustments.
    other.append (next.toRawUTF8(), next.getNumBytesAsUTF8() + 1);
    // The loader is still held, so this request has to wait its turn and then win over the one in
    // progress.
    processor->setStateInformation (other.getData(), (int) other.getSize());

    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));
    EXPECT_EQ (processor->currentInstrumentPath, next);
    EXPECT_EQ (processor->instrument.groupCount(), 2);
}

TEST_F (InstrumentLoading, DestroyingTheProcessorWhileALoadWaitsForAnAnswerDoesNotHang)
{
    const juce::String path = writeInstrument ("waiting", 4, "never.wav", false);
    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    const auto started = juce::Time::getMillisecondCounter();
    // The loader waits for an answer that only this thread could give, so a destructor that simply
    // waited for the loader would never return.
    processor.reset();
    // The counter is unsigned, so the difference stays right even if it wraps around between the
    // two readings.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);

    // The question's late answer reaches nobody.
    interaction->answer (juce::String (folder.path().string()));
    // The condition is never true, so this pumps for the full 50 ms and gives any callback queued
    // by the late answer the chance to run.
    pumpMessagesUntil ([] { return false; }, 50);
}

TEST_F (InstrumentLoading, ManyInstancesCreatedAndDestroyedQuicklyLeaveNothingRunning)
{
    writeInstrument ("a", 2);
    writeInstrument ("b", 1);
    const juce::String library (folder.path().string());

    for (int i = 0; i < 12; ++i)
    {
        auto processor = makeProcessor (std::make_shared<ScriptedInteraction>());
        processor->scanInstrumentFolder (library);
        // Runs 0, 3, 6 and 9 add a second request and runs 0, 4 and 8 pump briefly, so the
        // processors are destroyed at different stages of loading.
        if (i % 3 == 0)
            processor->setCurrentProgram (1);
        if (i % 4 == 0)
            pumpMessagesUntil ([] { return false; }, 5);
    }

    // The survivor is given no folder: it takes the library from the settings left by the earlier
    // instances and loads from it unasked.
    auto survivor = makeProcessor (std::make_shared<ScriptedInteraction>());
    ASSERT_TRUE (waitUntilIdle (*survivor));
    EXPECT_TRUE (survivor->loadSucceeded.load());
    EXPECT_EQ (survivor->getNumPrograms(), 2);
}
