/*
 * Exercises the path between panel controls, PanelBinding, the instrument and the host parameters,
 * with a real processor and panel and no window. Controls are built from small XML layouts in
 * which attribute 2 holds the identifier, 3 set to 1 makes a button latch, and 9 is a bit mask of
 * groups. Tests move a control with a synchronous notification and look at the setting, or change
 * the setting and call refreshControls to look at the control. Changes that travel through the
 * event queue need a rendered block before they can be seen.
 */
#include "instrument/Enumerations.h"
#include "processor/CDUN.h"
#include "support/ScriptedInteraction.h"
#include "ui/CPlayerGUI.h"
#include "ui/PanelBinding.h"
#include "ui/RFader.h"
#include "ui/RLevelMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace
{
    /** A processor with three groups (current: the first), its binding and a panel built from a
        layout. */
    struct BindingFixture
    {
        // The members are already built and attached when this body runs, so the layout is loaded
        // into a panel the binding knows.
        explicit BindingFixture (const std::string& layout = "<player/>")
        {
            processor.setUserInteraction (messages);
            auto& instrument = processor.instrument;
            instrument.groupAt (0)->name = "Alpha";
            instrument.addGroup ("Beta");
            instrument.addGroup ("Gamma");
            // Set explicitly, so the tests start from the first group whatever addGroup leaves as
            // the current one.
            instrument.setCurrentGroup (0);
            showLayout (layout);
        }

        void showLayout (const std::string& layout)
        {
            // The order matters: loadLayout builds the controls from the text stored here, and the
            // refresh then gives the new controls their values.
            processor.instrument.layoutXml = layout;
            panel.loadLayout();
            binding.refreshControls();
        }

        Group& group (int index) { return *processor.instrument.groupAt (index); }

        void renderBlock()
        {
            // A silent block without MIDI: whatever changes in it comes from events queued
            // earlier.
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        // Declaration order is construction order: the binding needs the processor, and the panel
        // needs all three members before it. Destruction runs in reverse, so the panel goes first.
        std::shared_ptr<ScriptedInteraction> messages = std::make_shared<ScriptedInteraction>();
        CDUN processor { CDUN::Identity { "Vantor Sampler Player", "Kellgrove" } };
        PanelBinding binding { processor };
        CPlayerGUI panel { processor.instrument, &binding, messages };

        // A member whose constructor makes the call, placed last so that binding and panel both
        // exist by then.
        struct Attach
        {
            Attach (PanelBinding& b, CPlayerGUI& p) { b.setPanel (&p); }
        } attach { binding, panel };
    };

    /** Records what the host hears about parameters. */
    struct HostEar : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("change " + juce::String (index)); }
        // Not recorded, so general change notices do not disturb the comparison with the expected
        // events.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
        juce::StringArray events;
    };

    /** What the host hears for one announced change of the parameter at index. */
    juce::StringArray gestureFor (int index)
    {
        // The whole list is compared, so a second change message or a missing gesture end fails
        // the test as well.
        juce::StringArray expected;
        expected.add ("begin " + juce::String (index));
        expected.add ("change " + juce::String (index));
        expected.add ("end " + juce::String (index));
        return expected;
    }

    // Looks the parameter up by its text ID, so the tests do not depend on the order of
    // parameters; -1 when none has it.
    int parameterIndex (CDUN& processor, const juce::String& id)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == id)
                return parameter->getParameterIndex();
        return -1;
    }
} // namespace

TEST (ControlBinding, KnobWritesReachTheirSettingAndReadBack)
{
    BindingFixture f;
    auto& s = f.processor.instrument.settings;

    // One position written, the setting it should produce, and the position that should be read
    // back. The last two are separate because some settings are limited or stored in whole steps.
    struct Row
    {
        int identifier;
        double position;
        std::function<double (BindingFixture&)> setting;
        double expectedSetting;
        double expectedRead;
    };
    // Turns a pointer to a member of GroupSettings into a reader of that member in the first
    // group, so that group rows look like the others.
    const auto group0 = [] (float GroupSettings::*member) {
        return [member] (BindingFixture& b) { return (double) (b.group (0).settings.*member); };
    };

    // Most rows are linear scales: master volume spans -30 to 6, and pan 0.75 gives 2 x 0.75 - 1 =
    // 0.5. Some do not come back unchanged. Rate position 0 stores 0.02 and reads 0.001. Velocity
    // span at 0.05 would be -28.5 but stores -28, which reads as 2 / 30. Fixed velocity at 0.5
    // would be 63.5 but stores 63 and reads 63 / 127.
    const Row rows[] = {
        { 1, 0.25, [&] (auto&) { return s.glideTime; }, 250.0, 0.25 },
        { 2, 0.0, [&] (auto&) { return s.masterVolume; }, -30.0, 0.0 },
        { 2, 1.0, [&] (auto&) { return s.masterVolume; }, 6.0, 1.0 },
        { 3, 0.75, [&] (auto&) { return s.masterPan; }, 0.5, 0.75 },
        { 4, 0.0, [&] (auto&) { return s.lfoRate; }, 0.02, 0.001 },
        { 5, 0.4, [&] (auto&) { return s.lfoDepth; }, 0.4, 0.4 },
        { 6, 0.6, [&] (auto&) { return s.reverbSend; }, 0.6, 0.6 },
        { 7, 0.5, [&] (auto&) { return s.velocityFloor; }, -30.0, 0.5 },
        { 8, 0.1, [&] (auto&) { return s.velocitySpan; }, -27.0, 0.1 },
        { 8, 0.05, [&] (auto&) { return s.velocitySpan; }, -28.0, 1.0 - 28.0 / 30.0 },
        { 10, 0.3, [&] (auto&) { return s.filterCutoff; }, 0.3, 0.3 },
        { 11, 1.0, [&] (auto&) { return s.fixedVelocity; }, 127.0, 1.0 },
        { 11, 0.5, [&] (auto&) { return s.fixedVelocity; }, 63.0, 63.0 / 127.0 },
        { 100, 0.0, group0 (&GroupSettings::gain), -30.0, 0.0 },
        { 101, 0.25, group0 (&GroupSettings::attackScale), 0.5, 0.25 },
        { 104, 1.0, group0 (&GroupSettings::releaseScale), 2.0, 1.0 },
        { 105, 0.2, group0 (&GroupSettings::releaseTriggerTime), 200.0, 0.2 },
        { 106, 0.75, group0 (&GroupSettings::pan), 0.5, 0.75 },
        { 107, 0.75, group0 (&GroupSettings::transpose), 6.0, 0.75 },
        { 405, 0.4, [&] (auto&) { return s.delayTime; }, 0.4, 0.4 },
        { 410, 0.9, [&] (auto&) { return s.chorusMix; }, 0.9, 0.9 },
    };

    for (const auto& row : rows)
    {
        // Names the row in a failure message, since all rows share the same two checks.
        SCOPED_TRACE ("identifier " + std::to_string (row.identifier) + " at " + std::to_string (row.position));
        const std::vector<Group*> current { &f.group (0) };
        // Rows share one fixture and run in order, so a repeated identifier starts from the value
        // the row before it left.
        f.binding.setControlValue (row.identifier, current, row.position);
        EXPECT_NEAR (row.setting (f), row.expectedSetting, 1.0e-5);
        EXPECT_NEAR (f.binding.controlValue (row.identifier, current), row.expectedRead, 1.0e-5);
    }

    // On the -30 to 6 scale 5/6 is 0 dB: -30 + 36 x 5/6 = 0.
    EXPECT_NEAR (PanelBinding::doubleClickValue (2), 5.0 / 6.0, 1.0e-12);
    EXPECT_EQ (PanelBinding::doubleClickValue (11), PanelBinding::noDoubleClickValue);
    // An unknown identifier with no groups reads as 0 and does not fail.
    EXPECT_EQ (f.binding.controlValue (999, {}), 0.0);
}

// Mask 5 is binary 101 and selects the first and third groups; a mask of 0 or no mask follows the
// current group. The third knob's mask is wider than 64 bits, so it must be read without losing
// its low bits.
TEST (ControlBinding, GroupSelectionsBindTheGroupsTheirBitsName)
{
    BindingFixture f ("<player><knob 2=\"106\" 9=\"5\"/><knob 2=\"106\" 9=\"0\"/>"
                      "<knob 2=\"106\" 9=\"1180591620717411303426\"/><knob 2=\"106\"/></player>");
    const auto& knobs = f.panel.knobControls();
    // An assertion, because the lines below index the knobs and must not run with fewer.
    ASSERT_EQ (knobs.size(), 4);

    knobs[0]->setValue (1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.group (0).settings.pan, 1.0f);
    // The middle group is not in mask 5 and must keep its default.
    EXPECT_FLOAT_EQ (f.group (1).settings.pan, 0.0f);
    EXPECT_FLOAT_EQ (f.group (2).settings.pan, 1.0f);

    f.processor.instrument.setCurrentGroup (1);
    // Position 0 is fully left, and only the group made current just above should move.
    knobs[1]->setValue (0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.group (1).settings.pan, -1.0f) << "9 = 0 acts on the current group";

    // 2^70 + 2: bit 1 selects the second group; bit 70 lies beyond the groups.
    knobs[2]->setValue (0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.group (1).settings.pan, 0.5f);
    EXPECT_FLOAT_EQ (f.group (0).settings.pan, 1.0f);

    f.binding.refreshControls();
    EXPECT_DOUBLE_EQ (knobs[0]->getValue(), 1.0) << "reads the first bound group";
    // The knob without a mask shows the current group, whose pan of 0.5 is position (0.5 + 1) / 2
    // = 0.75.
    EXPECT_DOUBLE_EQ (knobs[3]->getValue(), 0.75);
}

// Identifier 250 stands for controller 50 here. The knob does not write the controller value
// itself: its message waits for the next block.
TEST (ControlBinding, AControllerKnobQueuesItsMessageAndShowsTheEnginesValue)
{
    BindingFixture f ("<player><knob 2=\"250\"/></player>");
    f.processor.prepareToPlay (48000.0, 256);

    f.panel.knobControls()[0]->setValue (0.5, juce::sendNotificationSync);
    f.renderBlock();
    // 0.5 x 127 is 63.5 and arrives as 64, rounded up, unlike the fixed velocity, which drops the
    // fraction.
    EXPECT_EQ (f.processor.instrument.controllerValue (50), 64);

    // Moves the knob without telling the binding, so it disagrees with the engine until the
    // refresh brings back 64 / 127.
    f.panel.knobControls()[0]->setValue (0.0, juce::dontSendNotification);
    f.binding.refreshControls();
    EXPECT_NEAR (f.panel.knobControls()[0]->getValue(), 64.0 / 127.0, 1.0e-9);
}

// The stored setting is the item's index, counted from 0. An identifier the combo boxes have no
// items for gives an empty list.
TEST (ControlBinding, ComboBoxesListTheirItemsAndStoreTheChosenPosition)
{
    BindingFixture f ("<player><combo 2=\"102\"/><combo 2=\"4\"/><combo 2=\"200\"/><combo 2=\"55\"/></player>");
    const auto& combos = f.panel.comboControls();

    EXPECT_EQ (combos[0]->getNumItems(), 16);
    EXPECT_EQ (combos[2]->getItemText (13), "1/64 Triplet (1/96)");
    EXPECT_EQ (combos[3]->getNumItems(), 0);

    // The last item is chosen before the first, so the later 0 is shown to be written and not just
    // left from the start.
    combos[0]->setSelectedItemIndex (15, juce::sendNotificationSync);
    EXPECT_EQ (f.group (0).settings.outputBus, 15);
    combos[0]->setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (f.group (0).settings.outputBus, 0);

    combos[1]->setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (f.processor.instrument.settings.lfoShape, 2);

    // Changed behind the panel's back: the box must follow at the refresh, and index 4 is its
    // fifth item.
    f.processor.instrument.settings.lfoShape = 4;
    f.binding.refreshControls();
    EXPECT_EQ (combos[1]->getText(), "Exponent");
}

// Covers the two button kinds with the same identifier, the limit of the next-group button, and
// the controls that show which groups are active.
TEST (ControlBinding, ButtonsActOnlyWhereTheirKindAllows)
{
    BindingFixture f ("<player><button 2=\"200\"/><button 2=\"200\" 3=\"1\"/><button 2=\"7\"/><button 2=\"102\" 3=\"1\"/>"
                      "<label 2=\"3\"/><label 2=\"1\"/></player>");
    auto& instrument = f.processor.instrument;
    const auto& buttons = f.panel.buttonControls();

    buttons[0]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (instrument.settings.distortionOn, 0) << "a momentary button does not switch an effect";

    buttons[1]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (instrument.settings.distortionOn, 1);
    buttons[1]->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (instrument.settings.distortionOn, 0);

    // The last of the three groups is current, so there is nothing for identifier 7 to move on to.
    f.binding.selectGroup (2);
    buttons[2]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (instrument.currentGroupIndex(), 2) << "next group after the last does nothing";

    // Group changes reach the audio thread's list at its next block.
    f.binding.selectGroup (0);
    f.renderBlock();
    // Called directly, which works here because no audio thread is running. The first group is
    // already active, so the list now holds the first and third.
    instrument.activateGroup (&f.group (2));
    f.binding.refreshControls();
    EXPECT_TRUE (buttons[3]->getToggleState());
    // The label joins the names of the active groups, with a space after each one including the
    // last.
    EXPECT_EQ (f.panel.labelControls()[0]->getText(), "Alpha Gamma ");
    EXPECT_EQ (f.panel.labelControls()[1]->getText(), juce::String (instrument.name));
}

TEST (ControlBinding, GroupButtonsToggledWhileKeySwitchNotesRenderLeaveOneListWithNoGroupTwice)
{
    // The audio thread switches groups by key switch while the panel switches them by button:
    // the list has one writer, the panel's changes arrive in order through the event queue.
    BindingFixture f ("<player><button 2=\"102\" 3=\"1\" 9=\"2\"/><button 2=\"102\" 3=\"1\" 9=\"4\"/></player>");
    auto& instrument = f.processor.instrument;
    for (int g = 0; g < 3; ++g)
    {
        // Notes 24, 25 and 26 switch the first, second and third group, matching the notes the
        // audio thread plays below.
        f.group (g).settings.triggerMode = TriggerMode::note;
        f.group (g).settings.triggerNote = 24 + g;
    }
    f.processor.prepareToPlay (48000.0, 256);

    // The one flag the two threads share in this test; everything else passes through the
    // processor.
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            // The note starts at sample 0 to 199 and ends at 220, so both events fall in order
            // within the 256-sample block. The key cycles through the three groups, and the
            // changing start moves the switch around in the block.
            midi.addEvent (juce::MidiMessage::noteOn (1, 24 + block % 3, (juce::uint8) 100), block % 200);
            midi.addEvent (juce::MidiMessage::noteOff (1, 24 + block % 3), 220);
            // Taken for one block at a time, so panel calls that need the lock get their turn
            // between blocks.
            const juce::ScopedLock audioHeld (f.processor.getCallbackLock());
            f.processor.processBlock (buffer, midi);
        }
    });

    const auto& buttons = f.panel.buttonControls();
    for (int round = 0; round < 400; ++round)
    {
        // The button alternates with period 2 and the state follows a period of 3, so both buttons
        // are switched on and off while the audio thread works.
        buttons[(size_t) round % 2]->setToggleState (round % 3 != 0, juce::sendNotificationSync);
        // A change of the current group is mixed in as a further source of changes to the list.
        if (round % 7 == 0)
            f.binding.selectGroup (round % 3);
        f.binding.refreshControls();
    }
    // The thread must have ended before the checks, which read the list and the settings without a
    // lock.
    stop = true;
    audio.join();

    // The panel's last word, group 1 off and group 2 on, holds after the next block.
    for (bool on : { true, false })
        buttons[0]->setToggleState (on, juce::sendNotificationSync);
    // setToggleState sends nothing when the button already has that state. Passing through the
    // opposite state first ensures that the final one is sent, whatever the loop left behind.
    for (bool on : { false, true })
        buttons[1]->setToggleState (on, juce::sendNotificationSync);
    // This block carries no notes, so no key switch can change the groups after the buttons' last
    // events are taken.
    f.renderBlock();

    std::vector<const Group*> listed;
    for (int i = 0; i < instrument.activeGroupCount(); ++i)
        listed.push_back (instrument.activeGroupAt (i));
    for (int g = 0; g < 3; ++g)
    {
        // Compares the number of entries with the group's own answer: a group listed twice gives 2
        // and fails, and so does one that is listed but reports itself inactive.
        EXPECT_EQ (std::count (listed.begin(), listed.end(), &f.group (g)), instrument.isGroupActive (&f.group (g)) ? 1 : 0) << "group " << g;
        // The stored setting must agree with the list as well, since both describe the same state.
        EXPECT_EQ (f.group (g).settings.active, instrument.isGroupActive (&f.group (g)) ? 1 : 0) << "group " << g;
    }
    EXPECT_FALSE (instrument.isGroupActive (&f.group (1)));
    EXPECT_TRUE (instrument.isGroupActive (&f.group (2)));
}

// A panel move writes the setting directly and shows the host the new value. The test checks that
// the host hears one complete gesture and that the value counts as already carried.
TEST (ControlBinding, APanelKnobMoveIsSeenByTheHostAndNotWrittenBack)
{
    BindingFixture f ("<player><knob 2=\"2\"/><knob 2=\"7\"/><knob 2=\"101\" 9=\"2\"/></player>");
    HostEar ear;
    f.processor.addListener (&ear);

    f.panel.knobControls()[0]->setValue (0.0, juce::sendNotificationSync);
    const int gain = parameterIndex (f.processor, "2");
    EXPECT_EQ (ear.events, gestureFor (gain));

    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (f.processor.getParameters()[gain]);
    // The host holds a normalised value; converted to the parameter's own units it must be the -30
    // that position 0 means.
    EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), -30.0f, 1.0e-4);
    {
        // applyParameterChanges belongs to the audio thread, so the test takes the callback lock
        // in its place.
        const juce::ScopedLock audioHeld (f.processor.getCallbackLock());
        f.processor.applyParameterChanges();
    }
    // Compared exactly: a value that had gone through the host's 0 to 1 range and back could
    // differ in its last bits.
    EXPECT_EQ (f.processor.instrument.settings.masterVolume, -30.0f) << "the host value is not written back";

    ear.events.clear();
    f.panel.knobControls()[1]->setValue (0.5, juce::sendNotificationSync);
    EXPECT_TRUE (ear.events.isEmpty()) << "velocity floor has no host parameter";

    f.panel.knobControls()[2]->setValue (1.0, juce::sendNotificationSync);
    // Mask 2 selects the second group, index 1, and the parameter's ID is that index followed by
    // the identifier.
    const int attack = parameterIndex (f.processor, "1 101");
    EXPECT_EQ (ear.events, gestureFor (attack));
    // The listener is declared after the fixture and is destroyed first, so the processor must let
    // go of it here.
    f.processor.removeListener (&ear);
}

// Two meters share channel 1. If reading a peak cleared it straight away, the second would show
// silence, so clearing has to wait until all meters are updated.
TEST (ControlBinding, MetersShowThePeaksOfTheirChannelAndThePassClearsThem)
{
    BindingFixture f ("<player><meter 2=\"1\"/><meter 2=\"1\"/><meter 2=\"35\"/><meter 2=\"34\"/></player>");
    const auto& meters = f.panel.meterControls();
    for (auto* meter : meters)
        meter->setLowest (-100.0f);
    // Lets the meters drop well below -50 first, so the levels checked later come from the update
    // and not from their starting position.
    for (int i = 0; i < 60; ++i)
        for (auto* meter : meters)
            meter->fall();

    // Channels count from 1 and peaks from 0: channel 34 reads peak 33, while channel 35 gets no
    // signal. A peak of 0.5 is about -6.02 dB and 1.0 is 0 dB.
    f.processor.meterPeaks[0] = 0.5f;
    f.processor.meterPeaks[33] = 1.0f;
    f.binding.updateMeters();

    EXPECT_NEAR (meters[0]->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4);
    EXPECT_NEAR (meters[1]->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4);
    EXPECT_LT (meters[2]->getLevel(), -50.0f);
    EXPECT_NEAR (meters[3]->getLevel(), 0.0f, 1.0e-4);
    for (const auto& peak : f.processor.meterPeaks)
        EXPECT_EQ (peak.load(), 0.0f);
}
