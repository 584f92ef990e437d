// A host's life: instances created and destroyed at once, prepare, reset and state calls at any
// moment (often during a load), parameters automated from other threads while audio renders.

#include "authoring/InstrumentWriter.h"
#include "instrument/Enumerations.h"
#include "processor/CDUN.h"
#include "support/HeldInteraction.h"
#include "support/MessagePump.h"
#include "support/ScriptedInteraction.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace
{
    // Drives a CDUN processor as a host would and checks what it then plays, shows in its
    // parameters and saves. Each test writes small instruments into its own temporary folder, asks
    // for a load by state, program, path or folder scan, and waits with waitUntilIdle. Loads run
    // beside the test and need the message loop, so the test body acts as the message thread and
    // pumps while it waits. Tests that need a load stopped half-way leave a sample out and answer
    // its question through HeldInteraction. Audio, automation and saving run on extra threads that
    // are joined before the processor goes.
    class HostLifecycle : public ::testing::Test
    {
    protected:
        // The settings file outlives a processor, so it is deleted both before and after each
        // test; otherwise one test could start with what another one left there.
        HostLifecycle() { CDUN::settingsFile().deleteFile(); }
        ~HostLifecycle() override { CDUN::settingsFile().deleteFile(); }

        // Without an argument the processor gets a ScriptedInteraction, so no test code has to
        // answer a question by hand. A test that wants to keep a load waiting passes its own
        // HeldInteraction and keeps a pointer to it.
        static std::unique_ptr<CDUN> makeProcessor (std::shared_ptr<UserInteraction> interaction = {})
        {
            auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (interaction != nullptr ? std::move (interaction) : std::make_shared<ScriptedInteraction>());
            return processor;
        }

        /** groupCount groups of one zone each over a looped half-second sine; a sample name that is
            not written makes the load stop at the question for it. */
        juce::String writeInstrument (const std::string& name, int groupCount, const std::string& sampleName = "tone.wav",
                                      bool writeSample = true)
        {
            if (writeSample)
            {
                WavWriter::writeSine (folder.file (sampleName), 22050, 0.5f);
            }

            InstrumentWriter writer;
            writer.name = name;
            for (int g = 0; g < groupCount; ++g)
            {
                auto& group = writer.addGroup ("Group " + std::to_string (g));
                group.settings.active = 1;
                auto settings = InstrumentWriter::zoneSettings (22050);
                // The loop runs from the first to the last of the 22050 frames, whose index is
                // 22049, so a held note goes on sounding however many blocks a test renders.
                settings.playMode = PlayMode::loop;
                settings.loopStart = 0;
                settings.loopEnd = 22049;
                // Groups 0, 1 and 2 get releases of 30, 40 and 50, so zones of different groups do
                // not share one value.
                settings.release = 30.0f + 10.0f * (float) g;
                writer.addZone (group, sampleName, settings);
            }
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // does not compile in a function that returns one.
            EXPECT_TRUE (writer.writeTo (folder.file (name + ".kwt")));
            return juce::String (folder.file (name + ".kwt"));
        }

        /** A state block naming path, with the settings of a fresh instrument at gainDb. */
        static juce::MemoryBlock stateNaming (const juce::String& path, float gainDb)
        {
            juce::MemoryBlock state;
            // The path is followed by its zero byte, which getNumBytesAsUTF8 does not count, and
            // then by the raw settings. The zero is what savedGainDb and savedPath look for to
            // find where the path ends.
            state.append (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
            InstrumentSettings settings = InstrumentWriter::defaultInstrumentSettings();
            settings.masterVolume = gainDb;
            state.append (&settings, sizeof (settings));
            return state;
        }

        // Gives NaN for a state that holds a path but no full settings record. NaN equals nothing,
        // so a comparison with an expected gain then fails instead of passing by chance.
        static float savedGainDb (const juce::MemoryBlock& state)
        {
            const auto* bytes = static_cast<const char*> (state.getData());
            // The search is bounded by the block's size. Without a zero byte the result is size +
            // 1, and the length check below then turns the state away before anything is read past
            // its end.
            const size_t pathBytes = strnlen (bytes, state.getSize()) + 1;
            if (state.getSize() < pathBytes + sizeof (InstrumentSettings))
                return std::nanf ("");
            InstrumentSettings settings;
            // Copied rather than cast, since the record begins right after a path of any length
            // and may not be aligned for its floats.
            std::memcpy (&settings, bytes + pathBytes, sizeof (settings));
            return settings.masterVolume;
        }

        // Reads up to the first zero byte and does not look at the size, so the state must hold a
        // terminated path.
        static juce::String savedPath (const juce::MemoryBlock& state)
        {
            return juce::String::fromUTF8 (static_cast<const char*> (state.getData()));
        }

        // Both conditions are needed: the loading flag must be down and no load job may be left.
        // They are polled while messages are pumped, so call this from the message thread. It
        // returns false on a timeout and leaves the verdict to the caller.
        static bool waitUntilIdle (CDUN& processor, int timeoutMs = 20000)
        {
            return pumpMessagesUntil ([&] { return ! processor.loading.load() && processor.waitForLoadJobs (0); }, timeoutMs);
        }

        /** One block as a host's wrapper renders it: under the callback lock, silent while
            suspended. */
        static void renderLikeAHost (CDUN& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
        {
            const juce::ScopedLock audioHeld (processor.getCallbackLock());
            if (processor.isSuspended())
                buffer.clear();
            else
                processor.processBlock (buffer, midi);
            // Callers use the same MidiBuffer for block after block; without this the events of
            // one block would be played again in the next.
            midi.clear();
        }

        // Looks a parameter up by its id and not by its index, so a test does not depend on the
        // order of the parameters. An unknown id throws, which ends the test as a failure rather
        // than with a null reference.
        static juce::RangedAudioParameter& parameterWithId (CDUN& processor, const juce::String& id)
        {
            for (auto* parameter : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
                    return *ranged;

            throw std::runtime_error ("no parameter " + id.toStdString());
        }

        // The fixture is built anew for each test, so instruments and samples of one test do not
        // turn up in the folder scan of another.
        TemporaryFolder folder;
    };

    // A single NaN or infinity in any channel is enough for false. Comparing peaks would not do,
    // because a comparison with NaN is false and the bad sample would slip through.
    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    }
} // namespace

// Three threads work on one processor: this one makes the host's calls and pumps messages, one
// renders, one moves parameters and programs. The storm itself has no expected sound; what is
// checked is that the output stays finite, that the loads come to an end, and that the instrument
// plays normally afterwards.
TEST_F (HostLifecycle, HostCallsFromEveryThreadMeetLoadsWithoutHarm)
{
    const juce::String first = writeInstrument ("a-first", 2);
    const juce::String second = writeInstrument ("b-second", 3);
    writeInstrument ("c-third", 1);

    auto processor = makeProcessor();
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    processor->scanInstrumentFolder (juce::String (folder.path().string()));

    std::atomic<bool> stop { false };
    std::atomic<bool> stopAutomation { false };
    std::atomic<bool> nonFinite { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        // 32 channels is the full width with all output buses enabled, which enableAllBuses above
        // has seen to.
        juce::AudioBuffer<float> buffer (32, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            // Notes run from 48 to 71 and each is lifted twelve blocks after it starts: block 12
            // starts note 60 and ends note 48, which block 0 started. About twelve notes are thus
            // held whenever a load swaps the instrument.
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), block % 256);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 12) % 24), (block * 7) % 256);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 72 + block % 5, block % 128), 128);
            renderLikeAHost (*processor, buffer, midi);
            if (! allFinite (buffer))
                nonFinite = true;
            // Blocks 96, 193 and 290 ask for programs 0, 1 and 2. The request is made on the audio
            // thread between two blocks, outside the callback lock, and ends with stopAutomation
            // so that the loads can run out.
            if (block % 97 == 96 && ! stopAutomation.load())
                processor->setCurrentProgram (block % 3); // a program parameter automated
            blocks.fetch_add (1);
            // Rendering has no real-time pauses here; yielding gives the other threads a chance at
            // the callback lock.
            std::this_thread::yield();
        }
    });

    std::thread automation ([&] {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto parameters = processor->getParameters();
        for (int change = 0; ! stopAutomation.load(); ++change)
        {
            // setValue is the host's side of a parameter: it changes the value without telling
            // listeners. The cast to unsigned keeps the remainder, and so the index, from being
            // negative.
            parameters[(int) (random() % (unsigned) parameters.size())]->setValue (unit (random));
            if (change % 200 == 0)
                processor->setCurrentProgram ((int) (random() % 3));
            std::this_thread::yield();
        }
    });

    juce::MemoryBlock saved;
    for (int round = 0; round < 48; ++round)
    {
        // Each kind of call comes up eight times in 48 rounds. The order matters for the last one:
        // round 5 restores what round 2 saved, so the block is filled before it is first used.
        switch (round % 6)
        {
            case 0:
            {
                // Rounds 0, 12, 24 and 36 name the second instrument and rounds 6, 18, 30 and 42
                // the first, so each of these states asks for another file than the one before.
                // The gain falls with the round, from 0 to -42 dB.
                const auto state = stateNaming (round % 12 == 0 ? second : first, -1.0f * (float) round);
                processor->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 1:
                // The rounds arriving here are 1, 7, 13, 19 and so on, which alternate between
                // 44100 and 48000, so the rate changes under loads that are still running.
                processor->prepareToPlay (round % 4 == 1 ? 44100.0 : 48000.0, 256);
                processor->reset();
                break;
            case 2:
                saved.reset();
                processor->getStateInformation (saved);
                break;
            case 3:
                processor->setCurrentProgram (round % 3);
                break;
            case 4:
                processor->releaseResources();
                processor->prepareToPlay (48000.0, 256);
                break;
            default:
                processor->setStateInformation (saved.getData(), (int) saved.getSize());
                break;
        }
        // The predicate is never true, so this pumps messages for the full 15 ms. It gives a load
        // time to start but often not to finish before the next call.
        pumpMessagesUntil ([] { return false; }, 15);
    }

    // The automation stops requesting programs; the audio goes on until the last requests are
    // served.
    stopAutomation = true;
    automation.join();
    // The result is kept and asserted after the join. A failed ASSERT returns at once, and
    // destroying a std::thread that has not been joined terminates the whole test program.
    const bool idle = waitUntilIdle (*processor, 120000);
    const int blocksBeforeEnd = blocks.load();
    // At least five more blocks must come through after the last load, which shows that the audio
    // thread was not left waiting on a lock.
    const bool audioRan = pumpMessagesUntil ([&] { return blocks.load() > blocksBeforeEnd + 4; }, 60000);
    stop = true;
    audio.join();
    ASSERT_TRUE (idle);
    ASSERT_TRUE (audioRan);

    EXPECT_FALSE (nonFinite.load());
    EXPECT_TRUE (processor->loadSucceeded.load());

    // What is loaded plays, once the automation is back at the defaults.
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    processor->prepareToPlay (48000.0, 256);
    // Going back to the defaults may start one more load (the program); it plays once it is in.
    ASSERT_TRUE (waitUntilIdle (*processor, 120000));
    juce::AudioBuffer<float> buffer (32, 256);
    juce::MidiBuffer midi;
    // One block is spent on ending the notes still held from the storm, so that the peak measured
    // below comes from the new note.
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    renderLikeAHost (*processor, buffer, midi);
    // Events at the same position keep the order in which they were added, so the channel volume
    // is up before the note starts.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    float peak = 0.0f;
    // 40 blocks of 256 samples are about 213 ms at 48 kHz. The note is sent in the first block
    // alone, since renderLikeAHost clears the events after use.
    for (int block = 0; block < 40; ++block)
    {
        renderLikeAHost (*processor, buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 0, 256));
    }
    EXPECT_GT (peak, 0.001f);
}

TEST_F (HostLifecycle, InstancesCreatedQueriedAndDestroyedWhileTheyLoad)
{
    const juce::String first = writeInstrument ("a", 2);
    writeInstrument ("b", 1);
    const juce::String library (folder.path().string());

    // The remainders mix the calls differently from pass to pass: instance 0 is prepared, gets a
    // state and is pumped for 3 ms, while instance 9 gets a state and then a save, a program
    // change and a reset. Each is destroyed at the end of its pass without waiting for its load.
    for (int i = 0; i < 16; ++i)
    {
        auto processor = makeProcessor();
        processor->scanInstrumentFolder (library);
        if (i % 2 == 0)
            processor->prepareToPlay (44100.0 + 100.0 * i, 128);
        if (i % 3 == 0)
        {
            const auto state = stateNaming (first, -6.0f);
            processor->setStateInformation (state.getData(), (int) state.getSize());
        }
        if (i % 4 == 1)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            processor->setCurrentProgram (1);
            processor->reset();
        }
        if (i % 5 == 0)
            pumpMessagesUntil ([] { return false; }, 3);
    }

    // An instance made after the others are gone must still find both files and load one from the
    // scan alone, so nothing the destroyed ones left behind may stand in its way.
    auto survivor = makeProcessor();
    survivor->scanInstrumentFolder (library);
    ASSERT_TRUE (waitUntilIdle (*survivor));
    EXPECT_TRUE (survivor->loadSucceeded.load());
    EXPECT_EQ (survivor->getNumPrograms(), 2);
}

TEST_F (HostLifecycle, ASaveBetweenTwoOverlappingLoadsKeepsTheSettingsOfTheRequestItNames)
{
    // Neither sample is written, so each load stops at a question. That fixes the moment at which
    // the two requests overlap instead of leaving it to timing.
    const juce::String firstPath = writeInstrument ("first", 1, "first-absent.wav", false);
    const juce::String secondPath = writeInstrument ("second", 2, "second-absent.wav", false);
    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);

    const auto firstState = stateNaming (firstPath, -3.0f);
    processor->setStateInformation (firstState.getData(), (int) firstState.getSize());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    // The second request replaces the first while the first waits for its answer; the first
    // gives up and its end must not drop the second request's settings.
    const auto secondState = stateNaming (secondPath, -9.0f);
    processor->setStateInformation (secondState.getData(), (int) secondState.getSize());
    // The first load is still blocked on its question; the empty answer lets it go on, notice that
    // it has been replaced, and end.
    interaction->answer ({});
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        // A pending question alone could still be the first load's. The count of two shows that
        // the second load has reached its own.
        return interaction->pending != nullptr && interaction->folderQuestions.size() == 2;
    }));

    // The second load is waiting, so its settings are not in the instrument yet. The save has to
    // take path and gain from the request: -9 dB, neither the -3 dB of the first request nor a
    // default.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_EQ (savedPath (saved), secondPath);
    EXPECT_FLOAT_EQ (savedGainDb (saved), -9.0f);

    interaction->answer ({});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; })); // the second group
    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));
    // Neither the replaced load nor the unanswered samples may put a message in front of the user;
    // the texts are printed if one did.
    EXPECT_EQ (interaction->messages.size(), 0) << interaction->messages.joinIntoString ("|");

    // The saved block must also be good for a restore, not just readable by the helpers. This
    // processor has the ScriptedInteraction, so the missing samples do not hold it up.
    auto reopened = makeProcessor();
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitUntilIdle (*reopened));
    EXPECT_EQ (reopened->currentInstrumentPath, secondPath);
    EXPECT_FLOAT_EQ (reopened->instrument.settings.masterVolume, -9.0f);
}

TEST_F (HostLifecycle, AfterARestoreTheHostParametersShowWhatPlays)
{
    const juce::String path = writeInstrument ("restored", 2);
    auto processor = makeProcessor();
    auto state = stateNaming (path, -12.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*processor));
    // The parameters may be updated by a message that comes after the load has ended, so idle is
    // not enough. Anything below -1 dB shows that the update has arrived; the exact value is
    // checked next.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return parameterWithId (*processor, "2").convertFrom0to1 (parameterWithId (*processor, "2").getValue()) < -1.0f; }));

    auto& gain = parameterWithId (*processor, "2");
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), -12.0f, 1.0e-3f);

    // Rendering afterwards keeps the restored value: the parameter does not write an old value.
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    renderLikeAHost (*processor, buffer, midi);
    EXPECT_FLOAT_EQ (processor->instrument.settings.masterVolume, -12.0f);

    // An out-of-range value shows clamped in the host and still plays as stored.
    processor->instrument.settings.masterVolume = -80.0f;
    processor->updateParametersFromInstrument();
    renderLikeAHost (*processor, buffer, midi);
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), -60.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (processor->instrument.settings.masterVolume, -80.0f);
}

TEST_F (HostLifecycle, EveryParameterShowsTheRestoredValueAsSoonAsTheRestoreReturns)
{
    // What a validator does: set a parameter to a random value, restore the state saved before,
    // read the parameter at once; every parameter is as it was when the state was saved. Here
    // while audio renders, with a state naming another instrument in between, so that loads
    // supersede each other.
    const juce::String first = writeInstrument ("first", 2);
    const juce::String second = writeInstrument ("second", 2);
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 64);
    // The temporary state lives until the end of the whole expression, so the data pointer is
    // valid for the duration of the call.
    processor->setStateInformation (stateNaming (first, -12.0f).getData(), (int) stateNaming (first, -12.0f).getSize());
    ASSERT_TRUE (waitUntilIdle (*processor));

    auto& parameters = processor->getParameters();
    std::mt19937 random (20261215);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // Random values instead of defaults, so that a parameter the state leaves out cannot come back
    // right by accident.
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (unit (random));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    std::vector<float> savedValues;
    for (auto* parameter : parameters)
        savedValues.push_back (parameter->getValue());

    const juce::String savedFirst = savedPath (saved);
    ASSERT_EQ (savedFirst, first);
    juce::MemoryBlock savedSecond;
    // Puts the second path in front of the record saved for the first instrument. With a first
    // path of n bytes the record begins at n + 1 and has size - n - 1 bytes. Both instruments have
    // two groups, so the same record suits both.
    savedSecond.append (second.toRawUTF8(), second.getNumBytesAsUTF8() + 1);
    savedSecond.append (static_cast<const char*> (saved.getData()) + savedFirst.getNumBytesAsUTF8() + 1,
                        saved.getSize() - savedFirst.getNumBytesAsUTF8() - 1);

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (32, 64);
        juce::MidiBuffer midi;
        for (int block = 0; running.load(); ++block)
        {
            if (block % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), 0);
            renderLikeAHost (*processor, buffer, midi);
            std::this_thread::yield();
        }
    });

    // The state naming the other instrument holds the same record: the settings and the two
    // groups' fields show at once; a switch shows the same position; the parameters of groups
    // the record lacks are not in it.
    const auto expectShownFromRecord = [&] (int i) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        const juce::String id = ranged->getParameterID();
        // An id with a space and a leading number of 2 or more belongs to a third or later group,
        // which a record of two groups cannot restore. An id without a space, such as "2", belongs
        // to the instrument as a whole and is checked.
        if (id.containsChar (' ') && id.getIntValue() >= 2)
            return;
        // A switch can carry any value between 0 and 1, and 0.7 and 1.0 both mean on, so the sides
        // of the midpoint are compared and not the numbers.
        if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
            EXPECT_EQ (parameters[i]->getValue() >= 0.5f, savedValues[(size_t) i] >= 0.5f) << parameters[i]->getName (100);
        else
            EXPECT_NEAR (parameters[i]->getValue(), savedValues[(size_t) i], 1.0e-6f) << parameters[i]->getName (100);
    };

    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < parameters.size(); ++i)
        {
            // Parameters 0, 3, 6 and so on take the detour over the other instrument in the first
            // round, and 2, 5, 8 in the second. The restores below then switch between instruments
            // as well as reload the same one.
            if ((i + round) % 3 == 0)
            {
                parameters[i]->setValue (unit (random));
                processor->setStateInformation (savedSecond.getData(), (int) savedSecond.getSize());
                expectShownFromRecord (i);
            }

            // The value is moved away first, so a restore that did not touch the parameter would
            // show. No messages are pumped between the restore and the reading, so the value has
            // to be in place when the call returns.
            parameters[i]->setValue (unit (random));
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_NEAR (parameters[i]->getValue(), savedValues[(size_t) i], 1.0e-6f) << parameters[i]->getName (100);
        }
    }

    running = false;
    audio.join();
    ASSERT_TRUE (waitUntilIdle (*processor));
    // Gives late messages from the many replaced loads time to arrive; one that carried old values
    // would move a parameter before the final comparison.
    pumpMessagesUntil ([] { return false; }, 50);

    // Once the last request is served, the instrument holds what the host shows, and saves the
    // state it was given.
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), savedValues[(size_t) i], 1.0e-6f) << parameters[i]->getName (100);

    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);
    // Compares size and bytes, so a path, setting or group field that changed on the way would
    // show.
    EXPECT_TRUE (savedAgain == saved);
}

TEST_F (HostLifecycle, AStateSavedWhileAnotherThreadBrieflyHoldsTheInstrumentKeepsItsSettings)
{
    // After a load the message thread holds the instrument for a moment to update the host
    // parameters; a save at that moment must still write the settings, not the path alone.
    const juce::String path = writeInstrument ("held", 2);
    auto processor = makeProcessor();
    auto state = stateNaming (path, -12.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*processor));

    std::atomic<bool> holding { false };
    // The flag is raised after the lock has been taken, so the save below starts against a held
    // lock. A save that gave up at once would write the path alone, and savedGainDb would give
    // NaN.
    std::thread holder ([&] {
        const juce::ScopedLock held (processor->modelLock);
        holding = true;
        juce::Thread::sleep (50);
    });
    while (! holding.load())
        std::this_thread::yield();

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    holder.join();

    EXPECT_EQ (savedPath (saved), path);
    EXPECT_FLOAT_EQ (savedGainDb (saved), -12.0f);
}

TEST_F (HostLifecycle, APrepareCallDuringALoadLeavesEveryZoneAtTheNewRate)
{
    // The first group's zone loads; the second group's sample is missing, so the load waits for
    // its question while the host prepares at another rate.
    writeInstrument ("tone-only", 1);
    // The instrument written above is there for its tone.wav. The one under test is rated.kwt,
    // whose groups are loaded in order: the sample that exists first, the missing one second.
    InstrumentWriter writer;
    for (const char* sample : { "tone.wav", "rated-absent.wav" })
    {
        auto& group = writer.addGroup (sample);
        auto settings = InstrumentWriter::zoneSettings (22050);
        settings.attack = 12.0f;
        settings.release = 40.0f;
        writer.addZone (group, sample, settings);
    }
    ASSERT_TRUE (writer.writeTo (folder.file ("rated.kwt")));
    const juce::String path (folder.file ("rated.kwt"));

    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    processor->prepareToPlay (44100.0, 256);
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    // At this point the first zone was loaded at 44100 and the second is still open, so the new
    // rate has to reach a zone that is finished but belongs to a load that is not.
    processor->prepareToPlay (96000.0, 256);
    processor->reset();
    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));

    // The reference is at 96000 before it loads, so its coefficients are what the first processor
    // must arrive at. Both come from the same calculation, which is why they are compared for
    // exact equality.
    auto reference = makeProcessor();
    reference->prepareToPlay (96000.0, 256);
    reference->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (waitUntilIdle (*reference));

    const Zone* zone = processor->instrument.groupAt (0)->zoneAt (0);
    const Zone* expected = reference->instrument.groupAt (0)->zoneAt (0);
    ASSERT_NE (zone, nullptr);
    ASSERT_NE (expected, nullptr);
    EXPECT_EQ (zone->releaseCoef, expected->releaseCoef);
    EXPECT_EQ (zone->attackCoef, expected->attackCoef);
}

TEST_F (HostLifecycle, TheLfoRunsAtTheNewSampleRateRightAfterAPrepareCall)
{
    // Reads the LFO's position from the master pan, which it moves. 25 blocks of 480 samples are
    // 12000 samples, a quarter second at 48000; an LFO still stepping for 44100 would be at 0.272
    // s and give another pan.
    const auto panAfterQuarterSecond = [] (bool preparedBefore) {
        auto processor = makeProcessor();
        InstrumentSettings& s = processor->instrument.settings;
        s.lfoShape = LfoShape::saw;
        s.lfoDestination = LfoDestination::pan;
        s.lfoRate = 1.0f;
        s.lfoDepth = 1.0f;
        if (preparedBefore)
            processor->prepareToPlay (44100.0, 512);
        // When the processor was prepared before, whatever this derives from the rate is derived
        // at 44100, and the prepare call that follows has to renew it.
        processor->instrument.recompute();
        processor->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (32, 480);
        juce::MidiBuffer midi;
        for (int block = 0; block < 25; ++block)
            processor->processBlock (buffer, midi);
        return processor->instrument.settings.masterPan;
    };

    EXPECT_FLOAT_EQ (panAfterQuarterSecond (true), panAfterQuarterSecond (false));
}

TEST_F (HostLifecycle, ASwitchedOffAuxiliaryBusShiftsNoOtherBus)
{
    const juce::String path = writeInstrument ("routed", 1);
    auto processor = makeProcessor();
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    // Set after the load, because loading brings in the group settings from the file.
    processor->instrument.groupAt (0)->settings.outputBus = 3;

    processor->enableAllBuses();
    ASSERT_TRUE (processor->getBus (false, 1)->enable (false));
    const int channels = processor->getTotalNumOutputChannels();
    ASSERT_EQ (channels, 30);
    const int auxThree = processor->getChannelIndexInProcessBlockBuffer (false, 3, 0);
    // Buses are stereo and a disabled one takes no channels: bus 0 has channels 0 and 1, bus 2 has
    // 2 and 3, so bus 3 starts at 4. With bus 1 enabled it would start at 6.
    ASSERT_EQ (auxThree, 4);

    processor->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    float auxThreeLevel = 0.0f, elsewhere = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        renderLikeAHost (*processor, buffer, midi);
        auxThreeLevel = std::max (auxThreeLevel, buffer.getMagnitude (auxThree, 0, 512));
        // The two main channels are left out, and so is the pair of bus 3. The remaining channels
        // must be exactly zero, since a sound shifted by one bus would land there.
        for (int c = 2; c < channels; ++c)
            if (c != auxThree && c != auxThree + 1)
                elsewhere = std::max (elsewhere, buffer.getMagnitude (c, 0, 512));
    }

    EXPECT_GT (auxThreeLevel, 0.01f);
    EXPECT_EQ (elsewhere, 0.0f);
}

TEST_F (HostLifecycle, AFinishedLoadTellsTheHostOfANewProgramButNeverOfALatencyChange)
{
    // Hosts rebuild their processing on a latency change; a load never changes the latency.
    struct HostEar : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // One call can report several kinds of change at once, so each flag is counted by itself.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            ++changes;
            programChanges += details.programChanged ? 1 : 0;
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int changes = 0, programChanges = 0, latencyChanges = 0;
    };

    const juce::String path = writeInstrument ("announced", 1);
    auto processor = makeProcessor();
    HostEar ear;
    // Attached before the state is given, so what the processor announces from the request to the
    // end of the load is counted.
    processor->addListener (&ear);

    auto state = stateNaming (path, -6.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*processor));
    // The announcement may come after the load is idle, so it is waited for. The latency count is
    // read afterwards, when it has had the same time to go up.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ear.programChanges > 0; }));

    EXPECT_EQ (ear.latencyChanges, 0);
    processor->removeListener (&ear);
}

TEST_F (HostLifecycle, AFailedLoadLeavesTheRequestAtWhatPlaysSoItsStateReachesNoOtherInstrument)
{
    // A state naming an instrument that failed to load, arriving after the failure or while the
    // load still runs: the instrument that plays keeps its own settings, saves its own path, and
    // the file loads when it is asked for again once it is mended.
    for (const bool whileLoading : { false, true })
    {
        SCOPED_TRACE (whileLoading ? "state while the load runs" : "state after the failure");
        const juce::String playing = writeInstrument ("playing", 2);
        const juce::String broken (folder.file ("broken.kwt"));
        ASSERT_TRUE (juce::File (broken).replaceWithText ("XXXX is no instrument"));

        auto processor = makeProcessor();
        processor->loadInstrument (-1, playing, {}, false);
        ASSERT_TRUE (waitUntilIdle (*processor));
        const float gainDb = processor->instrument.settings.masterVolume;

        // In the second pass nothing waits for this load, so the state below can arrive while the
        // broken file is still being read.
        processor->loadInstrument (-1, broken, {}, false);
        if (! whileLoading)
        {
            ASSERT_TRUE (waitUntilIdle (*processor));
        }
        // The gain is 12 dB below that of the instrument that plays. If the state were applied to
        // the wrong instrument, the gain would be visibly off.
        const auto state = stateNaming (broken, gainDb - 12.0f);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (waitUntilIdle (*processor));

        EXPECT_EQ (processor->instrumentList().currentPath, playing);
        EXPECT_FLOAT_EQ (processor->instrument.settings.masterVolume, gainDb);
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_EQ (savedPath (saved), playing);
        EXPECT_FLOAT_EQ (savedGainDb (saved), gainDb);

        // Writes a proper instrument to the same path as the broken one. Had the failed path
        // stayed on record as the current one, the next request would look like no change.
        writeInstrument ("broken", 1);
        processor->loadInstrument (-1, broken, {}, false);
        ASSERT_TRUE (waitUntilIdle (*processor));
        EXPECT_EQ (processor->instrumentList().currentPath, broken) << "asking again for the failed file was ignored";
    }
}

TEST_F (HostLifecycle, EveryPrepareCallsRateIsTheOneThatPlaysWhateverHeldTheInstrumentMeanwhile)
{
    const juce::String first = writeInstrument ("rate-a", 2), second = writeInstrument ("rate-b", 1);
    // Called on the spot, so the lambda leaves one number: the release coefficient of the first
    // zone of a processor that was at 48000 before it loaded. Both parts below compare with it.
    const auto zoneAt48k = [&] {
        auto reference = makeProcessor();
        reference->prepareToPlay (48000.0, 512);
        reference->loadInstrument (-1, first, {}, false);
        EXPECT_TRUE (waitUntilIdle (*reference));
        return reference->instrument.groupAt (0)->zoneAt (0)->releaseCoef;
    }();

    // Another thread holds the instrument while the prepare call comes: the rate is handed over
    // when it lets go.
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (44100.0, 512);
        processor->loadInstrument (-1, first, {}, false);
        ASSERT_TRUE (waitUntilIdle (*processor));

        std::atomic<bool> holding { false }, letGo { false };
        std::thread holder ([&] {
            // The hold lasts until the lambda ends, so the rate that was prepared meanwhile has to
            // be taken over no later than the join below. Nothing is pumped between the join and
            // the checks.
            const CDUN::ModelHold hold (*processor);
            holding = hold.isHeld();
            while (! letGo.load())
                std::this_thread::yield();
        });
        while (! holding.load())
            std::this_thread::yield();
        // letGo is set after this call returns, so a prepare call that waited for the hold without
        // a limit would never come back.
        processor->prepareToPlay (48000.0, 512);
        letGo = true;
        holder.join();
        EXPECT_EQ (processor->instrument.sampleRate(), 48000.0f);
        EXPECT_EQ (processor->instrument.groupAt (0)->zoneAt (0)->releaseCoef, zoneAt48k);
    }

    // A host's order of things: loads, saves from another thread and the prepare call meet at
    // random moments; whatever comes first, the instrument plays at the prepared rate.
    std::mt19937 random (48000);
    for (int round = 0; round < 24; ++round)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (44100.0, 512);
        std::atomic<bool> stop { false };
        std::thread saver ([&] {
            while (! stop.load())
            {
                juce::MemoryBlock saved;
                processor->getStateInformation (saved);
            }
        });

        // Even rounds restore the first instrument, odd ones the second. In rounds 3, 9, 15 and 21
        // the load after the prepare call then switches from the second to the first.
        const auto state = stateNaming (round % 2 ? second : first, -3.0f);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        // 0 to 30 ms of pumping puts the prepare call before, inside or after the load. The fixed
        // seed repeats the delays from run to run, though not the order in which the threads meet.
        const int delayMs = std::uniform_int_distribution<int> (0, 30) (random);
        pumpMessagesUntil ([] { return false; }, delayMs);
        processor->prepareToPlay (48000.0, 512);
        if (round % 3 == 0)
            processor->loadInstrument (-1, first, {}, false);

        const bool idle = waitUntilIdle (*processor);
        stop = true;
        saver.join();
        ASSERT_TRUE (idle);
        EXPECT_EQ (processor->instrument.sampleRate(), 48000.0f) << "round " << round;
        // Which instrument ends up loaded depends on the round, and the reference coefficient was
        // taken from the first, so the zone is compared for that one alone.
        if (processor->instrumentList().currentPath == first)
        {
            EXPECT_EQ (processor->instrument.groupAt (0)->zoneAt (0)->releaseCoef, zoneAt48k) << "round " << round;
        }
    }
}

TEST_F (HostLifecycle, AProgramChangeFromAThreadOtherThanTheMessageThreadIsStartedOnTheMessageThread)
{
    writeInstrument ("a-first", 1);
    writeInstrument ("b-second", 1);
    auto processor = makeProcessor();
    processor->scanInstrumentFolder (juce::String (folder.path().string()));
    ASSERT_TRUE (waitUntilIdle (*processor));
    ASSERT_EQ (processor->getNumPrograms(), 2);

    // A host's second audio thread, or a thread of its own: no lock, no file and no job there.
    bool loadingOnTheCaller = true;
    std::thread caller ([&] {
        processor->setCurrentProgram (1);
        loadingOnTheCaller = processor->loading.load();
    });
    // This thread is the message thread and pumps nothing while it waits here, so a load that had
    // begun by then could only have been started by the caller. The join also makes the plain bool
    // readable.
    caller.join();
    EXPECT_FALSE (loadingOnTheCaller);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->instrumentList().currentIndex == 1 && ! processor->loading.load(); }));
}

TEST_F (HostLifecycle, ARestoreOutranksAnEarlierProgramChangeAndShowsItsOwnProgramAtOnce)
{
    writeInstrument ("a-first", 1);
    writeInstrument ("b-second", 1);
    const juce::String third = writeInstrument ("c-third", 1);
    auto processor = makeProcessor();
    processor->scanInstrumentFolder (juce::String (folder.path().string()));
    ASSERT_TRUE (waitUntilIdle (*processor));

    // A validator moves the program parameter from its own thread, then restores a state.
    std::thread ([&] { processor->setCurrentProgram (1); }).join();
    // The program change is still waiting, since no message has been pumped since it was made. The
    // restore therefore meets an open request for program 1 and has to win with its own, the third
    // file in the list.
    const auto state = stateNaming (third, -12.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor->getCurrentProgram(), 2) << "the program read right after the restore is not the one it asked for";

    ASSERT_TRUE (waitUntilIdle (*processor));
    pumpMessagesUntil ([] { return false; }, 200); // the program change would have started by now
    // If the old program change had started a load after all, it would be finished here, and the
    // checks below would see the wrong instrument.
    ASSERT_TRUE (waitUntilIdle (*processor));
    EXPECT_EQ (processor->instrumentList().currentPath, third);
    EXPECT_FLOAT_EQ (processor->instrument.settings.masterVolume, -12.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 2);
}

TEST_F (HostLifecycle, AHostSlowToHearOfParameterChangesNeverHoldsUpTheAudioThread)
{
    // Each change the host hears of costs it 100 ms; a load completion and a panel move tell it
    // of some while another thread renders block after block. A block that waited for the host
    // would take 100 ms or more; half of that leaves room for a busy machine.
    struct SlowHost : juce::AudioProcessorParameter::Listener
    {
        // The sleep holds up whichever thread reports the change. If that thread had the callback
        // lock at the time, the audio thread would have to wait for the same 100 ms.
        void parameterValueChanged (int, float) override
        {
            ++changes;
            juce::Thread::sleep (100);
        }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> changes { 0 };
    };

    const juce::String first = writeInstrument ("quiet", 2), second = writeInstrument ("other", 3);
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    const auto state = stateNaming (first, -24.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilIdle (*processor));

    SlowHost host;
    // Added after the first load, so the changes counted come from the second load and the panel
    // move.
    for (auto* parameter : processor->getParameters())
        parameter->addListener (&host);

    std::atomic<bool> stop { false };
    std::atomic<double> longestBlockMs { 0.0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2 * CDUN::numOutputBuses, 512);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            // The clock starts before renderLikeAHost takes the callback lock, so time spent
            // waiting for it counts as part of the block.
            const double start = juce::Time::getMillisecondCounterHiRes();
            renderLikeAHost (*processor, buffer, midi);
            longestBlockMs = std::max (longestBlockMs.load(), juce::Time::getMillisecondCounterHiRes() - start);
        }
    });

    processor->loadInstrument (-1, second, {}, false);
    ASSERT_TRUE (waitUntilIdle (*processor));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return host.changes.load() > 0; }));
    const int afterLoad = host.changes.load();

    processor->instrument.settings.masterVolume = -30.0f;
    processor->announcePanelChange ("2");
    // No messages are pumped in between, so announcePanelChange must have told the host by the
    // time it returns.
    EXPECT_GT (host.changes.load(), afterLoad);

    stop = true;
    // Order matters: the audio thread ends first, then the listener comes off each parameter,
    // because host is destroyed before the processor is.
    audio.join();
    for (auto* parameter : processor->getParameters())
        parameter->removeListener (&host);
    EXPECT_LT (longestBlockMs.load(), 50.0) << "a block waited while the host heard of a change";
}

TEST_F (HostLifecycle, AStateSavedWhileAProgramChangeLoadsGivesBackTheValuesItShowedAndTheyStay)
{
    // A validator's state round while a program change it made is still loading (here: waiting
    // for a missing sample's folder): the state names the new program without its settings.
    writeInstrument ("a-first", 1);
    writeInstrument ("b-held", 1, "absent.wav", false);
    auto interaction = std::make_shared<HeldInteraction>();
    auto processor = makeProcessor (interaction);
    processor->scanInstrumentFolder (juce::String (folder.path().string()));
    ASSERT_TRUE (waitUntilIdle (*processor));

    // Program 1 stops at its missing sample, so from here to the answer below the new program has
    // been asked for but its settings are not in the instrument.
    processor->setCurrentProgram (1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->pending != nullptr; }));

    auto& gain = parameterWithId (*processor, "2");
    auto& glide = parameterWithId (*processor, "1");
    gain.setValueNotifyingHost (0.3f);
    glide.setValueNotifyingHost (0.6f);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const float savedGain = gain.getValue(), savedGlide = glide.getValue();

    // Both parameters are moved far from what was saved, so that the restore must really put them
    // back. It names the program that is already loading, and the values still have to return at
    // once.
    gain.setValueNotifyingHost (0.9f);
    glide.setValueNotifyingHost (0.1f);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (gain.getValue(), savedGain);
    EXPECT_FLOAT_EQ (glide.getValue(), savedGlide);

    interaction->answer ({});
    ASSERT_TRUE (waitUntilIdle (*processor));
    // Updates posted by the finished load get time to arrive; the values of the instrument file
    // must not replace those of the restore.
    pumpMessagesUntil ([] { return false; }, 100);
    EXPECT_EQ (processor->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (gain.getValue(), savedGain) << "the finished load replaced the restored value";
    EXPECT_FLOAT_EQ (glide.getValue(), savedGlide);

    juce::AudioBuffer<float> buffer (2 * CDUN::numOutputBuses, 64);
    juce::MidiBuffer midi;
    renderLikeAHost (*processor, buffer, midi);
    // A rendered block must leave the instrument with the value the host shows. The parameter is
    // normalised and the setting is in decibels, hence the conversion and the small tolerance.
    EXPECT_NEAR (processor->instrument.settings.masterVolume, gain.convertFrom0to1 (savedGain), 1.0e-4f);
}
