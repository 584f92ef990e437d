// The editor: its states, menus and choosers answered by a scripted user, the panel keyboard,
// note buttons and the host's MIDI shown on the panel, played through the real processor.

#include "platform/FileIO.h"
#include "authoring/InstrumentWriter.h"
#include "instrument/Enumerations.h"
#include "platform/ModulePath.h"
#include "processor/CDUN.h"
#include "processor/DesktopUserInteraction.h"
#include "support/ComponentPictures.h"
#include "support/HeldInteraction.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"
#include "ui/CDUNGUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    // Used both to prepare the processor and to size each buffer in process(), so the engine is
    // never handed a block longer than the one it was prepared for.
    constexpr int blockSize = 256;

    // The tests find controls by their position among the controls of the same kind, so a control
    // inserted in the middle shifts the indices they use. The numbers are relied on too: 640 by
    // 300 is the expected editor size, buttons 0 and 1 share note 60, button 2 plays note 64, and
    // a 574 wide keyboard over keys 36 to 95 gives 16.4 per white key.
    const char* const playerLayout =
        "<player width=\"640\" height=\"300\">"
        "<label x=\"10\" y=\"10\" width=\"200\" height=\"20\" 2=\"1\"/>"
        "<label x=\"10\" y=\"40\" width=\"200\" height=\"20\" 2=\"2\"/>"
        "<keyboard x=\"20\" y=\"200\" width=\"574\" height=\"60\" 2=\"3\" 3=\"1\" 4=\"36,95\"/>"
        "<keyboard x=\"20\" y=\"260\" width=\"350\" height=\"30\" 4=\"36,95\"/>"
        "<button x=\"300\" y=\"10\" width=\"40\" height=\"20\" 2=\"10\" 10=\"60\"/>"
        "<button x=\"350\" y=\"10\" width=\"40\" height=\"20\" 2=\"10\" 10=\"60\"/>"
        "<button x=\"400\" y=\"10\" width=\"40\" height=\"20\" 2=\"10\" 10=\"64\" 3=\"1\"/>"
        "<button x=\"450\" y=\"10\" width=\"40\" height=\"20\" 2=\"2\"/>"
        "<button x=\"500\" y=\"10\" width=\"40\" height=\"20\" 2=\"3\"/>"
        "<knob x=\"10\" y=\"80\" 2=\"207\"/>"
        "<knob x=\"70\" y=\"80\" 2=\"2\"/>"
        "<knob x=\"130\" y=\"80\" 2=\"9\"/>"
        "</player>";

    /** Instruments with one looped tone over every key, written to a temporary folder, and a
        processor whose questions a script answers. */
    struct EditorFixture : ::testing::Test
    {
        EditorFixture()
        {
            // Settings stored by an earlier test would otherwise carry over, so they go before the
            // processor is built.
            CDUN::settingsFile().deleteFile();
            // The length matches the 20000 given to zoneSettings() in writeInstrument(), and the
            // loop points 1000 and 19000 lie inside it.
            WavWriter::writeSine (folder.file ("tone.wav"), 20000, 0.25f);
        }

        // The order matters: the editor goes first because it works on the processor, then running
        // load jobs get up to ten seconds to finish, and then the processor goes. The null check
        // covers a test that ends before makeProcessor().
        ~EditorFixture() override
        {
            editor.reset();
            if (processor != nullptr)
                processor->waitForLoadJobs (10000);
            processor.reset();
        }

        /** Writes an instrument into the folder `subfolder` (created), with the groups named. */
        juce::String writeInstrument (const std::string& subfolder, const std::string& name,
                                      std::vector<std::string> groupNames = { "Main" }, const std::string& samplePath = "")
        {
            const juce::File directory (folder.file (subfolder));
            directory.createDirectory();
            InstrumentWriter writer;
            writer.name = name;
            writer.layoutXml = playerLayout;
            writer.settings.diskStreaming = 0;
            writer.settings.polyphony = 16;
            for (const auto& groupName : groupNames)
            {
                auto& group = writer.addGroup (groupName);
                // The first group starts active and the others inactive: "Soft", "Medium", "Hard"
                // gives 1, 0, 0. The comparison is by name, so a later group that repeats the
                // first name would be active as well.
                group.settings.active = groupName == groupNames.front() ? 1 : 0;
                auto settings = InstrumentWriter::zoneSettings (20000);
                // Looping keeps a held note sounding for as long as the key is down, so voice
                // counts don't depend on how many blocks a test runs.
                settings.playMode = PlayMode::loop;
                settings.loopStart = 1000;
                settings.loopEnd = 19000;
                // An empty samplePath means the shared tone. Tests pass a path to a file that does
                // not exist when they want the load to ask where the sample is.
                writer.addZone (group, samplePath.empty() ? folder.file ("tone.wav") : samplePath, settings);
            }
            const auto path = directory.getChildFile (name + ".kwt").getFullPathName();
            // An EXPECT is needed here because the ASSERT macros return without a value, which
            // does not compile in a function that returns a string.
            EXPECT_TRUE (writer.writeTo (path.toStdString()));
            return path;
        }

        // Installs the script before scanning, since the scan can start a load that asks questions
        // at once. That load may still be running on return, so tests call settle() before they
        // rely on its result.
        void makeProcessor (const juce::String& searchPath, std::shared_ptr<ScriptedInteraction> script = {})
        {
            interaction = script != nullptr ? script : std::make_shared<ScriptedInteraction>();
            processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (interaction);
            processor->scanInstrumentFolder (searchPath);
            processor->setRateAndBufferSizeDetails (44100.0, blockSize);
            processor->prepareToPlay (44100.0, blockSize);
        }

        /** Waits for the load jobs, then for the message thread to have handled their ends. */
        void settle()
        {
            // Polls with a zero timeout so that the message loop keeps running between checks; a
            // blocking wait would hold up the messages that a load posts. If this assertion fails
            // it leaves settle() and not the calling test, which then carries on.
            ASSERT_TRUE (pumpMessagesUntil ([this] { return ! processor->loading.load() && processor->waitForLoadJobs (0); }));
            drainMessages();
        }

        /** Runs the message loop until everything posted so far has been handled. */
        static void drainMessages()
        {
            // Messages are handled in the order they were posted, so once the marker has run,
            // those posted before it have run too. What their handlers post after the marker is
            // not waited for. The flag is shared so that a callback arriving after a timeout still
            // has something valid to write to.
            auto reached = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([reached] { *reached = true; });
            ASSERT_TRUE (pumpMessagesUntil ([reached] { return *reached; }));
        }

        // Close an open editor with editor.reset() before calling this again.
        // createEditorIfNeeded() hands back the editor that is already open, and resetting the
        // pointer to the object it already owns would delete that object.
        void openEditor()
        {
            editor.reset (dynamic_cast<CDUNGUI*> (processor->createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);
            editor->setVisible (true);
        }

        /** One host block, as the plug-in wrappers call it: under the callback lock, and silent
            while a load has suspended processing. */
        void process (juce::MidiBuffer midi = {})
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            // The lock is taken before the suspended check, so a load cannot suspend processing
            // between the check and processBlock(). MIDI passed in while suspended does not reach
            // the engine.
            const juce::ScopedLock audioHeld (processor->getCallbackLock());
            if (processor->isSuspended())
                buffer.clear();
            else
                processor->processBlock (buffer, midi);
        }

        /** Voices sounding the note on a channel index. */
        int voicesOn (int note, int channelIndex = -1) const
        {
            // Released voices are left out, so the count drops to 0 in the block that takes the
            // note-off, even if a release tail is still sounding. The channel index counts from 0,
            // so MIDI channel 1 is index 0, and -1 accepts any channel.
            int count = 0;
            for (int v = 0; v < processor->instrument.voiceCount(); ++v)
                if (auto* voice = processor->instrument.voiceAt (v);
                    voice->isPlaying() && ! voice->isReleased() && voice->note() == note && (channelIndex < 0 || voice->channel() == channelIndex))
                    ++count;
            return count;
        }

        // The index is the button's position in the layout and not its "2" number: button (3) is
        // the one with 2="2". There is no range check, and the editor must be open.
        juce::Button& button (int index) { return *editor->playerPanel().buttonControls()[index]; }

        // Members are destroyed in reverse order, so the folder declared first outlives the
        // processor that loads files from it.
        TemporaryFolder folder;
        // Shared with the processor, which asks through it while the test reads the recorded
        // questions and sets the answers.
        std::shared_ptr<ScriptedInteraction> interaction;
        std::unique_ptr<CDUN> processor;
        std::unique_ptr<CDUNGUI> editor;
    };

    /** Counts how often a component was shown. */
    struct VisibilityWatch : juce::ComponentListener
    {
        // The watch must go before the component it listens to, because its destructor still uses
        // the reference. As a local in a test body it does, since the fixture closes the editor
        // later.
        explicit VisibilityWatch (juce::Component& c) : component (c) { component.addComponentListener (this); }
        ~VisibilityWatch() override { component.removeComponentListener (this); }
        // Called on each change of visibility; hiding adds 0, so a show followed by a hide counts
        // once.
        void componentVisibilityChanged (juce::Component& c) override { shown += c.isVisible() ? 1 : 0; }
        juce::Component& component;
        int shown = 0;
    };

    // One menu entry in flattened form, with the title of the submenu it was found in, or an empty
    // string at the top level.
    struct MenuItem
    {
        juce::String text;
        int itemId;
        bool ticked;
        juce::String submenu;
    };

    // Flattens a menu in display order. A submenu does not appear as an entry itself; its title is
    // passed down to the entries inside it. A submenu "Keys" holding A and C yields A and C, both
    // with submenu "Keys".
    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu, const juce::String& submenu = {})
    {
        std::vector<MenuItem> items;
        // The iterator stays on one level by default, so the recursion below is what reaches the
        // entries of submenus.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.subMenu != nullptr)
                for (auto& inner : itemsOf (*item.subMenu, item.text))
                    items.push_back (inner);
            else
                items.push_back ({ item.text, item.itemID, item.isTicked, submenu });
        }
        return items;
    }
} // namespace

TEST_F (EditorFixture, AnEmptyInstrumentFolderShowsTheNoticeAndItsFolderChooserLoadsTheChosenFolder)
{
    const juce::File empty (folder.file ("empty"));
    empty.createDirectory();
    makeProcessor (empty.getFullPathName());
    openEditor();

    ASSERT_NE (editor->instrumentNotice(), nullptr);
    EXPECT_TRUE (editor->instrumentNotice()->isVisible());
    EXPECT_FALSE (editor->playerPanel().isVisible());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));

    juce::StringArray texts;
    // The children come in the order they were added to the notice, so the expected text fixes
    // that order as well as the wording. The button is centred in the 600 by 250 editor: 225 + 150
    // / 2 = 300 and 110 + 30 / 2 = 125.
    for (auto* child : editor->instrumentNotice()->getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
            texts.add (label->getText());
        else if (auto* chooseButton = dynamic_cast<juce::TextButton*> (child))
            texts.add (chooseButton->getButtonText() + " " + chooseButton->getBounds().toString());
    }
    EXPECT_EQ (texts.joinIntoString ("|"), "Cannot find any instruments.|Choose folder... 225 110 150 30");

    // A folder that does not exist changes nothing; a real one is scanned and its first
    // instrument loaded, which replaces the notice with the player.
    writeInstrument ("lib", "Piano");
    interaction->folderAnswers = { folder.file ("missing"), folder.file ("lib") };
    // Takes the first scripted answer, the missing folder; the second call below takes "lib".
    editor->openInstrumentFolderChooser();
    EXPECT_TRUE (processor->instrumentList().files.isEmpty());
    editor->openInstrumentFolderChooser();
    settle();

    EXPECT_EQ (interaction->folderQuestions[0], "Locate instrument folder");
    EXPECT_FALSE (editor->instrumentNotice()->isVisible());
    EXPECT_TRUE (editor->playerPanel().isVisible());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 640, 300));
}

TEST_F (EditorFixture, AFolderWhoseInstrumentDidNotLoadOpensOnTheEmptyGreyPanel)
{
    const juce::File lib (folder.file ("lib"));
    lib.createDirectory();
    // The extension makes this a candidate for loading while the content cannot be read. That
    // differs from an empty folder: no notice is expected, just a panel without controls.
    lib.getChildFile ("broken.kwt").replaceWithText ("not an instrument");
    makeProcessor (lib.getFullPathName());
    settle();
    openEditor();

    EXPECT_EQ (editor->instrumentNotice(), nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    EXPECT_TRUE (editor->playerPanel().controls().isEmpty());
    EXPECT_FALSE (editor->loadingOverlay().isVisible());
    // Samples the middle of the 600 by 250 editor, where nothing but the background is drawn.
    EXPECT_EQ (snapshotOf (*editor).getPixelAt (300, 125), juce::Colour (0xffd3d3d3));
}

TEST_F (EditorFixture, OpeningDuringALoadShowsTheOverlayAtOnceAndClosingDuringItIsClean)
{
    const auto first = writeInstrument ("lib", "A first");
    // The instrument list is sorted by name, so the letters A and B fix the indices 0 and 1. The
    // first one loads during the scan, and this one is held back until the test asks for it.
    writeInstrument ("lib", "B waits", { "Main" }, "/nowhere/lost.wav");
    auto held = std::make_shared<HeldInteraction>();
    makeProcessor (folder.file ("lib"), held);
    settle();

    // The second instrument's missing sample holds its load on a question.
    processor->loadInstrument (1, {}, {}, false);
    // Once the question is pending, the load cannot finish until the test answers, so the editor
    // is certain to open in the middle of it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return held->pending != nullptr; }));
    openEditor();
    EXPECT_TRUE (editor->loadingOverlay().isVisible());
    EXPECT_EQ (editor->loadingOverlay().getBounds(), editor->getLocalBounds());
    // The last child is drawn in front of its siblings, so the overlay covers the controls as well
    // as the background.
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->loadingOverlay()), editor->getNumChildComponents() - 1);

    // The editor closes before the answer is given, so the load ends with no editor to tell. The
    // empty answer supplies no folder, and the instrument still becomes the current one.
    editor.reset();
    held->answer ({});
    settle();
    EXPECT_EQ (processor->instrumentList().currentIndex, 1);

    // A later editor opens on the loaded player without an overlay.
    openEditor();
    EXPECT_FALSE (editor->loadingOverlay().isVisible());
    EXPECT_EQ (editor->getWidth(), 640);
    (void) first;
}

TEST_F (EditorFixture, ALoadShorterThanASecondNeverShowsTheOverlay)
{
    writeInstrument ("lib", "A");
    writeInstrument ("lib", "B");
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();
    // Attached after the editor has opened, so it counts what the load below causes and nothing
    // from the opening.
    VisibilityWatch watch (editor->loadingOverlay());

    processor->loadInstrument (1, {}, {}, false);
    settle();

    EXPECT_EQ (watch.shown, 0);
    // Checked along with the count because a timer left running could still bring up the overlay
    // after the load has ended.
    EXPECT_FALSE (editor->isTimerRunning (CDUNGUI::overlayTimer));
    // The new name proves that the second instrument did load; without this, a load that never
    // started would pass the two checks above.
    EXPECT_EQ (editor->playerPanel().labelControls()[0]->getText(), "B");
}

TEST_F (EditorFixture, TheInstrumentMenuIsFlatForOneFolderAndHasASubmenuPerFolderOtherwise)
{
    writeInstrument ("one", "Piano");
    // Written after "Piano" but listed before it, which shows that the menu follows the sorted
    // list and not the order of creation.
    writeInstrument ("one", "Organ");
    makeProcessor (folder.file ("one"));
    settle();
    openEditor();

    // Label 1 opens the menu; picking an item loads the instrument at its position.
    interaction->menuAnswer = 2;
    auto* nameLabel = editor->playerPanel().labelControls()[0];
    // The handler is called directly with an event placed on the label, since the tests have no
    // window to send a mouse click through.
    editor->mouseDown (mouseEventOn (*nameLabel, { 5.0f, 5.0f }, { 5.0f, 5.0f }));
    ASSERT_EQ (interaction->menusShown, 1);
    auto items = itemsOf (interaction->lastMenu);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Organ");
    EXPECT_EQ (items[0].itemId, 1);
    EXPECT_TRUE (items[0].ticked);
    EXPECT_EQ (items[1].text, "Piano");
    EXPECT_FALSE (items[1].ticked);
    settle();
    // Item ids are list positions plus one, so that 0 stays free for a menu closed without a
    // choice. The scripted answer 2 therefore selects index 1, "Piano".
    EXPECT_EQ (processor->instrumentList().currentIndex, 1);

    // Two folders, the second with a full stop in its name.
    // (Paths in the system's own form: folders end at its separator.)
    const auto native = [] (const char* path) { return juce::String (path).replaceCharacter ('/', platform::pathSeparator); };
    // These paths need not exist on disk: instrumentMenu() builds its menu from the list it is
    // given.
    CDUN::InstrumentList list;
    list.files = { native ("/lib/Keys/a.kwt"), native ("/lib/Strings.v2/b.kwt"), native ("/lib/Keys/c.kwt") };
    list.displayNames = { { native ("/lib/Keys/a.kwt"), "A" }, { native ("/lib/Strings.v2/b.kwt"), "B" }, { native ("/lib/Keys/c.kwt"), "C" } };
    list.currentPath = native ("/lib/Keys/c.kwt");
    items = itemsOf (CDUNGUI::instrumentMenu (list));
    ASSERT_EQ (items.size(), 3u);
    // Entries are gathered by folder while each id keeps the position in the whole list. "C" is
    // third in the list, so it has id 3 although it is second in the menu, and "B" has id 2
    // although it comes last.
    const struct { const char* text; int itemId; bool ticked; const char* submenu; } expected[] = {
        { "A", 1, false, "Keys" }, { "C", 3, true, "Keys" }, { "B", 2, false, "Strings" },
    };
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].text, expected[i].text) << i;
        EXPECT_EQ (items[i].itemId, expected[i].itemId) << i;
        EXPECT_EQ (items[i].ticked, expected[i].ticked) << i;
        EXPECT_EQ (items[i].submenu, expected[i].submenu) << i;
    }
    // Just the part after the last full stop is dropped, so a full stop earlier in the name
    // survives.
    EXPECT_EQ (CDUNGUI::folderMenuTitle (native ("/x/PELKA-TRZQ-V.01.instruments")), "PELKA-TRZQ-V.01");
}

TEST_F (EditorFixture, TheGroupMenuListsTheGroupsAndPickingOneMakesItTheOnlyActiveGroup)
{
    // Only "Soft" starts active, which is why it is the one ticked entry when the menu opens.
    writeInstrument ("lib", "Layers", { "Soft", "Medium", "Hard" });
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();

    // Answer 2 stands for the second entry, so group index 1, "Medium", should become current.
    interaction->menuAnswer = 2;
    button (3).triggerClick(); // button 2
    // triggerClick() posts the click instead of running it at once, so the menu appears only after
    // the message loop has run.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->menusShown == 1; }));

    const auto items = itemsOf (interaction->lastMenu);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text + items[1].text + items[2].text, "SoftMediumHard");
    EXPECT_TRUE (items[0].ticked);
    EXPECT_FALSE (items[1].ticked || items[2].ticked);

    // The audio thread takes the change at its next block.
    process();
    auto& instrument = processor->instrument;
    EXPECT_EQ (instrument.currentGroupIndex(), 1);
    EXPECT_FALSE (instrument.isGroupActive (instrument.groupAt (0)));
    EXPECT_TRUE (instrument.isGroupActive (instrument.groupAt (1)));
    EXPECT_FALSE (instrument.isGroupActive (instrument.groupAt (2)));
    EXPECT_EQ (editor->playerPanel().labelControls()[1]->getText(), "Medium");
}

TEST_F (EditorFixture, TheOpenChooserStartsInThePluginFolderThenInTheLastOpenedInstrumentsFolder)
{
    writeInstrument ("lib", "A");
    const auto elsewhere = writeInstrument ("elsewhere", "Far");
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();

    const auto pluginFolder = juce::File (platform::modulePath()).getParentDirectory().getFullPathName();
    // One answer for three questions: the first double click gets this file, and the later
    // choosers find no answer left, which counts as cancelling.
    interaction->fileAnswers = { elsewhere };
    // Use this pointer only until the load below; the second double click looks the label up again
    // because a new instrument brings its own panel.
    auto* nameLabel = editor->playerPanel().labelControls()[0];
    editor->mouseDoubleClick (mouseEventOn (*nameLabel, { 5.0f, 5.0f }, { 5.0f, 5.0f }, 2));
    settle();
    EXPECT_EQ (processor->instrumentList().currentPath, elsewhere);

    // Cancelled: nothing is loaded, the remembered folder stays.
    editor->mouseDoubleClick (mouseEventOn (*editor->playerPanel().labelControls()[0], { 5.0f, 5.0f }, { 5.0f, 5.0f }, 2));
    // Button 3 always starts in the plug-in's folder and remembers nothing.
    button (4).triggerClick();
    // The double clicks ask their questions directly, but the button's click is posted, so the
    // third question has to be waited for.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return interaction->fileQuestions.size() == 3; }));

    EXPECT_EQ (interaction->fileQuestions[0], "Open Instrument in " + pluginFolder + " for *.kwt");
    // The second chooser starts in the folder of the file opened by the first one.
    EXPECT_EQ (interaction->fileQuestions[1], "Open Instrument in " + juce::String (folder.file ("elsewhere")) + " for *.kwt");
    EXPECT_EQ (interaction->fileQuestions[2], "Load Instrument in " + pluginFolder + " for *.kwt");
    EXPECT_EQ (processor->instrumentList().currentPath, elsewhere);
}

TEST (PlayerKeyboard, KeysFillTheWidthAndOnlyCKeysAreLabelledWhenAsked)
{
    // Declared before the keyboard, which keeps a reference to it, so that it is destroyed after
    // it.
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    keyboard.setAvailableRange (36, 95);
    // Keys 36 to 95 are 60 notes, or five octaves of seven white keys each: 35.
    EXPECT_EQ (CPlayerKeyboard::whiteKeyCount (36, 95), 35);

    // Each key width is the component width divided by the 35 white keys, such as 574 / 35 = 16.4.
    const struct { int width; float keyWidth; } rows[] = { { 574, 16.4f }, { 350, 10.0f }, { 35, 1.0f } };
    for (const auto& row : rows)
    {
        keyboard.setSize (row.width, 60);
        EXPECT_NEAR (keyboard.getKeyWidth(), row.keyWidth, 1.0e-4f) << row.width;
        // Note 95 is a B and the last white key, so its right edge must meet the component's edge:
        // 34 * 16.4 + 16.4 = 574.
        EXPECT_NEAR (keyboard.getKeyStartPosition (95) + keyboard.getKeyWidth(), (float) row.width, 0.01f) << row.width;
    }

    // Note 60 is named C3 here, which makes 36, two octaves lower, C1. Note 62 is a D and stays
    // blank even with labels on.
    const struct { bool labelled; int note; const char* text; } labels[] = {
        { true, 60, "C3" }, { true, 36, "C1" }, { true, 62, "" }, { false, 60, "" },
    };
    for (const auto& row : labels)
    {
        keyboard.setCLabelsShown (row.labelled);
        EXPECT_EQ (keyboard.getWhiteNoteText (row.note), row.text) << row.note;
    }
}

TEST_F (EditorFixture, KeyboardsPlayOnTheirChannelAndHostNotesLightTheKeysButSoundOnce)
{
    writeInstrument ("lib", "Piano");
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();
    auto& panel = editor->playerPanel();
    ASSERT_EQ (panel.keyboardControls().size(), 2);

    // Layout keyboards: "3" = "1" labels the C keys, the other keyboard has none; the first plays
    // on MIDI channel 3 (index 2), the second on channel 1.
    EXPECT_EQ (panel.keyboardControls()[0]->getWhiteNoteText (48), "C2");
    EXPECT_EQ (panel.keyboardControls()[1]->getWhiteNoteText (48), "");
    EXPECT_NEAR (panel.keyboardControls()[0]->getKeyWidth(), 16.4f, 1.0e-4f);

    // The group answers MIDI channel 3 only: a press on the first keyboard plays it, the same
    // press on the second keyboard (channel 1) does not. A keyboard presses its keys into the
    // shared state on its own channel (the mouse needs a window, which the tests do without).
    auto& group = processor->instrument.groupAt (0)->settings;
    group.triggerMode = TriggerMode::channel;
    // The engine counts channels from 0 while the keyboard and MIDI messages count from 1, so 2
    // here matches the 3 in the first row below.
    group.triggerChannel = 2;
    const struct { int keyboard; int channel; int voices; } presses[] = { { 0, 3, 1 }, { 1, 1, 0 } };
    for (const auto& press : presses)
    {
        auto& keyboard = *panel.keyboardControls()[press.keyboard];
        EXPECT_EQ (keyboard.getMidiChannel(), press.channel);
        // The press goes into the shared keyboard state, and the engine picks it up in the next
        // process() call.
        panel.keyboardState().noteOn (keyboard.getMidiChannel(), 36, 0.8f);
        process();
        EXPECT_EQ (voicesOn (36), press.voices) << press.keyboard;
        panel.keyboardState().noteOff (keyboard.getMidiChannel(), 36, 0.0f);
        process();
        EXPECT_EQ (voicesOn (36), 0) << press.keyboard;
    }
    // Back to answering every channel, because the host's note below arrives on channel 1 and a
    // group bound to channel 3 would ignore it.
    group.triggerMode = TriggerMode::always;

    // The host's note sounds once; the editor only shows it.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90), 0);
    process (midi);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return panel.keyboardState().isNoteOn (1, 67); }));
    // An extra block after the key has lit up. If showing the key fed the note back into the
    // engine, this block would start a second voice and the count would be 2.
    process();
    EXPECT_EQ (voicesOn (67), 1);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 67), 0);
    process (off);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! panel.keyboardState().isNoteOn (1, 67); }));
    // The same check for the release: showing the key as up must leave the engine silent in the
    // following block.
    process();
    EXPECT_EQ (voicesOn (67), 0);
}

TEST_F (EditorFixture, NoteButtonsPlayOneNoteAndButtonsWithTheSameNoteMoveTogether)
{
    writeInstrument ("lib", "Piano");
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();
    auto& first = button (0);
    auto& twin = button (1);

    // One press on a panel with keyboards sounds one voice, shows the key, and the twin follows.
    first.setState (juce::Button::buttonDown);
    // Pressing queues the note, and this block starts it. The key is already shown without pumping
    // messages, whereas the twin follows through the message loop.
    process();
    EXPECT_EQ (voicesOn (60, 0), 1);
    EXPECT_TRUE (editor->playerPanel().keyboardState().isNoteOn (1, 60));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return twin.getState() == juce::Button::buttonDown; }));
    // Runs after the twin has moved down, so a note sent by the twin as well would show up as a
    // second voice.
    process();
    EXPECT_EQ (voicesOn (60), 1);

    // Going from down to over is what letting go of the mouse above the button looks like. It
    // counts as a release, and the twin returns to normal because the mouse is not over it.
    first.setState (juce::Button::buttonOver);
    process();
    EXPECT_EQ (voicesOn (60), 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return twin.getState() == juce::Button::buttonNormal; }));
    EXPECT_FALSE (editor->playerPanel().keyboardState().isNoteOn (1, 60));
    process();
    EXPECT_EQ (voicesOn (60), 0);

    // A latching button: note-on at the first click, note-off at the second, keys untouched.
    auto& latching = button (2);
    // Each row is the toggle state expected after one click: the first click leaves the button on
    // with one voice, the second leaves it off with none.
    const struct { bool sounding; } clicks[] = { { true }, { false } };
    for (const auto& click : clicks)
    {
        latching.triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return latching.getToggleState() == click.sounding; }));
        process();
        EXPECT_EQ (voicesOn (64), click.sounding ? 1 : 0);
        EXPECT_FALSE (editor->playerPanel().keyboardState().isNoteOn (1, 64));
    }
}

TEST_F (EditorFixture, HostControllersAndThePitchWheelMoveTheirKnobs)
{
    writeInstrument ("lib", "Piano");
    makeProcessor (folder.file ("lib"));
    settle();
    openEditor();
    const auto& knobs = editor->playerPanel().knobControls();
    auto& volumeController = *knobs[0];
    auto& masterVolume = *knobs[1];
    auto& bend = *knobs[2];

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    // This controller number equals the "2" value of the second knob. The knob must ignore the
    // event, as that value does not tie it to a controller.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 2, 5), 1);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 2);
    process (midi);
    // An exact comparison works because 100.0 / 127.0 is the same division that turns the
    // controller value 100 into the knob position.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return volumeController.getValue() == 100.0 / 127.0; }));

    // A refresh may follow (the volume controller changes a setting) and read the engine's bend,
    // which at the centre is 0.5: both are the centre within the knob's resolution.
    EXPECT_NEAR (bend.getValue(), 8192.0 / 16383.0, 1.0e-4);
    // Knob 2 is no controller knob: it shows the instrument's volume, whatever the controller did.
    const auto& settings = processor->instrument.settings;
    // Volumes from -30 to 6 map onto 0 to 1: a setting of 6 gives 1, and a setting of 0 gives -6 /
    // 36 + 1, about 0.833. It is waited for because the refresh arrives through the message loop.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (masterVolume.getValue() - ((settings.masterVolume - 6.0) / 36.0 + 1.0)) < 1.0e-6; }));
    EXPECT_NE (masterVolume.getValue(), 100.0 / 127.0);
    EXPECT_DOUBLE_EQ (volumeController.getValue(), 100.0 / 127.0);
    // Confirms that all of the block's events found room on their way to the panel, so the knob
    // checks above did not pass with events missing.
    EXPECT_EQ (processor->droppedPanelEvents(), 0);
}

TEST_F (EditorFixture, OpeningAndClosingTheEditorWhileNotesPlayAndLoadsRunLeavesNoStuckNote)
{
    writeInstrument ("lib", "A");
    writeInstrument ("lib", "B");
    makeProcessor (folder.file ("lib"));
    settle();

    // Each round opens an editor, plays a note and closes the editor again, with the remainders
    // below mixing loads, handled messages and held buttons in different combinations.
    for (int round = 0; round < 100; ++round)
    {
        // A new load starts every tenth round and alternates between the instruments: round 0 asks
        // for index 0, round 10 for index 1, round 20 for index 0 again.
        if (round % 10 == 0)
            processor->loadInstrument ((round / 10) % 2, {}, {}, false);

        openEditor();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + round % 24, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, round % 128), 10);
        // Each note is ended one round after it starts, so two notes overlap across the closing of
        // an editor. Round 0 has no earlier note to end.
        if (round > 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (round - 1) % 24), 20);
        process (midi);
        // In odd rounds the editor closes with panel messages possibly still queued, and those
        // must not reach a deleted editor.
        if (round % 2 == 0)
            drainMessages();
        // The button is pressed and never let go, so closing the editor has to end its note. The
        // panel may have no buttons while a load is under way, hence the check.
        if (round % 3 == 0 && ! editor->playerPanel().buttonControls().isEmpty())
            button (0).setState (juce::Button::buttonDown);
        editor.reset();
        process();
    }

    juce::MidiBuffer last;
    // Ends the note of the last round, 99: 99 % 24 is 3, so this is note 51.
    last.addEvent (juce::MidiMessage::noteOff (1, 48 + 99 % 24), 0);
    process (last);
    settle();
    // 200 blocks of 256 samples are 51200 samples, about 1.2 seconds at 44100 Hz, which gives the
    // release tails time to end.
    for (int block = 0; block < 200; ++block)
        process();

    int sounding = 0;
    // Unlike voicesOn(), this counts released voices too, so a tail that never ends would also
    // make the test fail.
    for (int v = 0; v < processor->instrument.voiceCount(); ++v)
        sounding += processor->instrument.voiceAt (v)->isPlaying() ? 1 : 0;
    EXPECT_EQ (sounding, 0);
}

TEST_F (EditorFixture, SamplesNobodyCouldFindAreNamedAsTheZonesThatStaySilent)
{
    writeInstrument ("lib", "Gaps", { "Main" }, folder.file ("absent.wav"));
    makeProcessor (folder.file ("lib"));
    // Opened without settling first, so the editor can be there while the load is still looking
    // for the sample.
    openEditor();
    settle();

    // No folder answer is scripted, so the question goes unanswered and the load goes on without
    // the sample.
    EXPECT_EQ (interaction->folderQuestions.joinIntoString ("|"), "Locate Sample Folder for absent.wav");
    ASSERT_EQ (interaction->messages.size(), 1);
    // The message starts with the first name of the identity that makeProcessor() gives the
    // processor.
    EXPECT_EQ (interaction->messages[0],
               "PELKA-TRZQ-V.01: These samples were not found; the zones that play them stay silent:\nabsent.wav");
}

TEST (DesktopQuestions, AQuestionAskedWhileAChooserIsOpenWaitsForItAndIsAskedNext)
{
    // A chooser that stays open until the test closes it.
    struct HeldChoosers : DesktopUserInteraction
    {
        // Reports a desktop although none is needed, because openChooser() below stands in for the
        // real chooser.
        bool hasDesktop() const override { return true; }
        // Holds a single callback, so a second chooser opened too early would overwrite the first
        // one's; the titles in `opened` would show it.
        void openChooser (const ChooserQuestion& question, std::function<void (const juce::String&)> finished) override
        {
            opened.add (question.title);
            open = std::move (finished);
        }
        void close (const juce::String& chosen)
        {
            // The callback is moved out and `open` cleared before the call, because finishing one
            // question opens the next inside that call and stores a new callback. Clearing it
            // afterwards would wipe the new one. The explicit null is needed since a moved-from
            // std::function may still hold something.
            auto finished = std::move (open);
            open = nullptr;
            finished (chosen);
        }
        juce::StringArray opened;
        std::function<void (const juce::String&)> open;
    };

    HeldChoosers desktop;
    juce::StringArray answers;
    desktop.chooseFolder ("Locate Sample Folder for a.wav", {}, [&] (const juce::String& folder) { answers.add ("a=" + folder); });
    desktop.chooseFolder ("Locate Sample Folder for b.wav", {}, [&] (const juce::String& folder) { answers.add ("b=" + folder); });
    desktop.chooseFile ("Open", {}, "*.kwt", [&] (const juce::String& file) { answers.add ("open=" + file); });
    // Three questions have been asked, but only the first has opened its chooser, and none has
    // been answered.
    EXPECT_EQ (desktop.opened.joinIntoString ("|"), "Locate Sample Folder for a.wav");
    EXPECT_TRUE (answers.isEmpty());

    desktop.close ("/samples/a");
    EXPECT_EQ (desktop.opened.joinIntoString ("|"), "Locate Sample Folder for a.wav|Locate Sample Folder for b.wav");
    // An empty path stands for cancelling: the callback still runs, giving "b=", and the queue
    // moves on to the file question.
    desktop.close ({});
    desktop.close ("/lib/x.kwt");
    EXPECT_EQ (answers.joinIntoString ("|"), "a=/samples/a|b=|open=/lib/x.kwt");
    // Stays null after the last close, which shows that nothing is left waiting and that no
    // question was opened twice.
    EXPECT_EQ (desktop.open, nullptr);
}
