/*
 * Runs the plug-in editor: it shows the instrument panel, a notice when no instruments are listed,
 * and an overlay during longer loads. Notes played on the panel are queued in the instrument and
 * remembered so that they can be released. Host events travel the other way: a timer drains them
 * from the processor and moves keys, buttons and knobs to match. The showingOnly flag separates
 * the two directions, so a note that is merely displayed is not queued again. Access to instrument
 * data that a load may replace is guarded by a ModelHold, which can fail and is then skipped.
 */
#include "CDUNGUI.h"

#include "CNoteButtonMessage.h"
#include "platform/ModulePath.h"

namespace
{
    constexpr int noticeButtonWidth = 150;
    constexpr int noticeButtonHeight = 30;
    constexpr int noticeTextMarginPixels = 60;
    const juce::Colour editorBackground { 0xffd3d3d3 };

    /** The component's identifier when it is a number; 0 otherwise. */
    int identifierOf (const juce::Component* component)
    {
        if (component == nullptr)
            return 0;

        // A missing property or one that is not an integer counts as 0, which none of the callers
        // act on.
        const auto& value = component->getProperties()["2"];
        return value.isInt() ? (int) value : 0;
    }

    /** A path's folder: up to its last separator (empty when that is the first character, the whole
        path when there is none). */
    juce::String folderOf (const juce::String& path)
    {
        const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
        return separator < 0 ? path : path.substring (0, separator);
    }
} // namespace

// The order matters: the panel exists before the binding and the keyboard listener are attached,
// and the overlay exists before rebuildPanel(), which asks whether it is visible.
CDUNGUI::CDUNGUI (CDUN& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      binding (owner)
{
    setSize (defaultWidth, defaultHeight);

    panel = std::make_unique<CPlayerGUI> (processor.instrument, &binding, processor.userInteraction());
    binding.setPanel (panel.get());
    binding.setActions (this);
    panel->keyboardState().addListener (this);
    addAndMakeVisible (*panel);

    if (processor.instrumentList().files.isEmpty())
        buildNotice();

    overlay = std::make_unique<CLoadingComponent>();
    if (processor.loading.load())
        showOverlay();

    const auto currentPath = processor.instrumentList().currentPath;
    // While a load is running the panel is left alone here; loadFinished() rebuilds it.
    if (! processor.loading.load() && currentPath.isNotEmpty())
        rebuildPanel();

    processor.setPanelReflection (true);
    startTimer (reflectionTimer, reflectionIntervalMs);

    // The path names the instrument here and the index is -1. A choice from the instrument menu
    // does the reverse, with an index and an empty path.
    if (! processor.loadSucceeded.load())
        processor.loadInstrument (-1, currentPath, {}, false);
}

// Notes are released first, because that walks the panel's buttons. The timers and the pending
// update stop before the components they use are destroyed, and the keyboard listener is removed
// while the panel that owns the state still exists.
CDUNGUI::~CDUNGUI()
{
    processor.setPanelReflection (false);
    releaseHeldNotes();
    stopTimer (meterTimer);
    stopTimer (overlayTimer);
    stopTimer (reflectionTimer);
    cancelPendingUpdate();

    overlay.reset();
    panel->keyboardState().removeListener (this);
    removeAllChildren();
    notice.reset();
    panel.reset();
}

void CDUNGUI::buildNotice()
{
    notice = std::make_unique<juce::Component>();
    notice->setBounds (0, 0, defaultWidth, defaultHeight);

    noticeText.setText ("Cannot find any instruments.", juce::dontSendNotification);
    noticeText.setJustificationType (juce::Justification::centred);
    // Making the label 60 pixels shorter than the notice lifts its centred text 30 pixels above
    // the middle, clear of the 30-pixel button centred there.
    noticeText.setBounds (0, 0, notice->getWidth(), notice->getHeight() - noticeTextMarginPixels);
    notice->addAndMakeVisible (noticeText);

    chooseFolderButton.setButtonText ("Choose folder...");
    chooseFolderButton.setBounds ((notice->getWidth() - noticeButtonWidth) / 2, (notice->getHeight() - noticeButtonHeight) / 2,
                                  noticeButtonWidth, noticeButtonHeight);
    chooseFolderButton.onClick = [this] { openInstrumentFolderChooser(); };
    notice->addAndMakeVisible (chooseFolderButton);

    addAndMakeVisible (*notice);
    panel->setVisible (false);
}

void CDUNGUI::rebuildPanel()
{
    // A load job that holds the instrument is changing the layout; its end rebuilds the panel.
    const CDUN::ModelHold model (processor);
    if (! model.isHeld())
        return;

    // Must come before the new layout: held button notes are found through the current buttons.
    releaseHeldNotes();
    panel->loadLayout();
    // false limits the listener to the label itself, without its child components.
    for (auto* label : panel->labelControls())
        label->addMouseListener (this, false);

    // A layout that could not be read leaves the panel without a size; the editor keeps its own.
    if (panel->getWidth() > 0 && panel->getHeight() > 0)
        setBounds (0, 0, panel->getWidth(), panel->getHeight());
    else
        setBounds (0, 0, defaultWidth, defaultHeight);
    binding.refreshControls();
    setResizable (false, false);
    startTimer (meterTimer, meterIntervalMs);

    panel->setVisible (true);
    if (notice != nullptr)
        notice->setVisible (false);
    // The editor may just have changed size, and an overlay still showing has to cover the new
    // area.
    if (overlay->isVisible())
        overlay->setBounds (getLocalBounds());
}

void CDUNGUI::loadFinished (bool succeeded)
{
    // If another load is already under way, the overlay and its delay timer are left for that one.
    if (! processor.loading.load())
    {
        stopTimer (overlayTimer);
        hideOverlay();
    }

    // After a failed load the panel keeps the layout it had.
    if (succeeded)
        rebuildPanel();
}

void CDUNGUI::showOverlay()
{
    // The overlay shows while a load rewrites the settings: take the theme colour only when no
    // load holds the instrument, and otherwise keep the colour it had.
    {
        // The inner braces release the hold as soon as the colour has been read.
        const CDUN::ModelHold model (processor);
        // The stored colour's alpha is replaced with 0xff, whatever it was.
        if (model.isHeld())
            overlay->setColour (juce::Colour (processor.instrument.settings.themeColour).withAlpha ((juce::uint8) 0xff));
    }
    overlay->setProgress (processor.loadProgressFraction());
    overlay->setBounds (getLocalBounds());
    addAndMakeVisible (*overlay);
    // false brings the overlay to the front without giving it keyboard focus.
    overlay->toFront (false);
}

void CDUNGUI::hideOverlay()
{
    if (overlay->isVisible())
        overlay->setVisible (false);
}

void CDUNGUI::paint (juce::Graphics& g)
{
    g.fillAll (editorBackground);
}

void CDUNGUI::mouseDown (const juce::MouseEvent& event)
{
    // The editor listens to the panel's labels: label 1 names the instrument, label 2 the group.
    switch (identifierOf (event.eventComponent))
    {
        case 1: openInstrumentMenu(); break;
        case 2: openGroupMenu(); break;
        default: break;
    }
}

void CDUNGUI::mouseDoubleClick (const juce::MouseEvent& event)
{
    // eventComponent is the label that was clicked, while clicks on the editor's own surface
    // arrive here too and have no identifier.
    if (identifierOf (event.eventComponent) == 1)
        openInstrumentFileChooser();
}

//==================================================================================================
// Menus and choosers.

juce::String CDUNGUI::folderMenuTitle (const juce::String& folder)
{
    // A folder ending in Kits.v2 is titled Kits. The test for a position above 0 keeps a name such
    // as .kits whole, since cutting at its first character would leave nothing.
    const juce::String last = folder.fromLastOccurrenceOf (juce::String::charToString (juce::File::getSeparatorChar()), false, false);
    const int stop = last.lastIndexOfChar ('.');
    return stop > 0 ? last.substring (0, stop) : last;
}

juce::PopupMenu CDUNGUI::instrumentMenu (const CDUN::InstrumentList& list)
{
    // Folders are listed in the order in which their first file appears.
    juce::StringArray folders;
    for (const auto& file : list.files)
        folders.addIfNotAlreadyThere (folderOf (file));

    // Item IDs start at 1 because a menu reports 0 when it is dismissed; openInstrumentMenu()
    // subtracts 1 to get the list index. A file without a display name gets an empty text.
    const auto addItem = [&list] (juce::PopupMenu& menu, int itemId, const juce::String& file) {
        const auto name = list.displayNames.find (file);
        menu.addItem (itemId, name != list.displayNames.end() ? name->second : juce::String(), true, file == list.currentPath);
    };

    juce::PopupMenu menu;
    // With a single folder the files go directly into the menu, without a submenu.
    if (folders.size() == 1)
    {
        for (int index = 0; index < list.files.size(); ++index)
            addItem (menu, index + 1, list.files[index]);
        return menu;
    }

    for (const auto& folder : folders)
    {
        juce::PopupMenu submenu;
        // The ID comes from the file's place in the whole list, not in its submenu: the third file
        // overall has ID 3 even when it is the first in its folder.
        for (const auto& file : list.files)
            if (folderOf (file) == folder)
                addItem (submenu, list.files.indexOf (file, true) + 1, file);
        menu.addSubMenu (folderMenuTitle (folder), submenu);
    }
    return menu;
}

void CDUNGUI::openInstrumentMenu()
{
    const auto list = processor.instrumentList();
    if (list.files.isEmpty())
        return;

    // The answer can arrive after the editor has been closed, so the callback holds a pointer that
    // becomes null then. The other menus and choosers do the same.
    juce::Component::SafePointer<CDUNGUI> editor (this);
    processor.userInteraction()->chooseFromMenu (instrumentMenu (list), [editor] (int itemId) {
        if (editor != nullptr && itemId > 0)
            editor->processor.loadInstrument (itemId - 1, {}, {}, false);
    });
}

void CDUNGUI::openGroupMenu()
{
    juce::PopupMenu menu;
    {
        // The hold ends with this block, before the menu is shown, so an open menu does not keep
        // the instrument held.
        const CDUN::ModelHold model (processor);
        if (! model.isHeld())
            return;

        auto& instrument = processor.instrument;
        // A missing group is skipped without renumbering the rest, so an ID minus 1 is still the
        // index that selectGroup() expects.
        for (int index = 0; index < instrument.groupCount(); ++index)
            if (const auto* group = instrument.groupAt (index))
                menu.addItem (index + 1, juce::String::fromUTF8 (group->name.c_str()), true, group == instrument.currentGroup());
    }

    juce::Component::SafePointer<CDUNGUI> editor (this);
    processor.userInteraction()->chooseFromMenu (menu, [editor] (int itemId) {
        if (editor == nullptr || itemId <= 0)
            return;

        // The groups may have been replaced while the menu was open.
        const CDUN::ModelHold model (editor->processor);
        // Both conditions are needed: the hold to use the groups, and no load in progress that is
        // about to replace them.
        if (model.isHeld() && ! editor->processor.loading.load())
        {
            editor->binding.selectGroup (itemId - 1);
            editor->binding.refreshControls();
        }
    });
}

juce::File CDUNGUI::pluginFolder()
{
    const juce::String module (platform::modulePath());
    // A module path that is not absolute gives an empty File instead of one resolved against the
    // working directory.
    return juce::File::isAbsolutePath (module) ? juce::File (module).getParentDirectory() : juce::File();
}

void CDUNGUI::openInstrumentFileChooser()
{
    const juce::String remembered = processor.settings != nullptr ? processor.settings->getValue ("load instrument") : juce::String();
    // The remembered folder is used when it is an absolute path; otherwise, as on the first use,
    // the chooser starts beside the plug-in.
    const juce::File start = juce::File::isAbsolutePath (remembered) ? juce::File (remembered) : pluginFolder();
    chooseInstrumentFile ("Open Instrument", start, true);
}

void CDUNGUI::openLoadInstrumentChooser()
{
    chooseInstrumentFile ("Load Instrument", pluginFolder(), false);
}

void CDUNGUI::chooseInstrumentFile (const juce::String& title, const juce::File& startFolder, bool rememberFolder)
{
    juce::Component::SafePointer<CDUNGUI> editor (this);
    processor.userInteraction()->chooseFile (title, startFolder, "*.kwt", [editor, rememberFolder] (const juce::String& path) {
        if (editor == nullptr || path.isEmpty())
            return;

        auto& owner = editor->processor;
        owner.loadInstrument (-1, path, {}, false);
        // The file's folder is stored, not the file, and this does not wait for the outcome of the
        // load.
        if (rememberFolder && owner.settings != nullptr)
            owner.settings->setValue ("load instrument", juce::File (path).getParentDirectory().getFullPathName());
    });
}

void CDUNGUI::openInstrumentFolderChooser()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::Component::SafePointer<CDUNGUI> editor (this);
    processor.userInteraction()->chooseFolder ("Locate instrument folder", home, [editor] (const juce::String& folder) {
        // An empty answer, as from a cancelled chooser, must be tested before File sees it.
        if (editor != nullptr && folder.isNotEmpty() && juce::File (folder).isDirectory())
            editor->processor.scanInstrumentFolder (folder);
    });
}

//==================================================================================================
// Updates and timers.

void CDUNGUI::handleAsyncUpdate()
{
    // The overlay stays up and the controls are left alone until the load has ended.
    if (processor.loading.load())
        return;

    // A load that ended as a state was applied after it leaves the overlay to this update.
    hideOverlay();

    const CDUN::ModelHold model (processor);
    if (model.isHeld())
        binding.refreshControls();
}

void CDUNGUI::timerCallback (int timerID)
{
    switch (timerID)
    {
        case meterTimer:
            binding.updateMeters();
            break;

        case overlayTimer:
            // Stopping the timer in its own callback makes it fire once. The load may have ended
            // during the delay, so the flag is tested again.
            stopTimer (overlayTimer);
            if (processor.loading.load())
                showOverlay();
            break;

        case reflectionTimer:
            followHost();
            break;

        default:
            break;
    }
}

void CDUNGUI::followHost()
{
    if (processor.loading.load())
    {
        // Loads start on any thread; the overlay waits a second after the editor notices one.
        if (! overlay->isVisible() && ! isTimerRunning (overlayTimer))
            startTimer (overlayTimer, overlayDelayMs);
        if (overlay->isVisible())
            overlay->setProgress (processor.loadProgressFraction());
    }
    else
    {
        // A load shorter than the delay ends here without the overlay having appeared.
        stopTimer (overlayTimer);
    }

    EventRecord event {};
    // Everything queued since the last tick is taken, in order, so the panel ends up in the latest
    // state.
    while (processor.nextPanelEvent (event))
    {
        const juce::MidiMessage message (event.status, event.data1, event.data2);

        // The host has already queued these notes for the engine: the keys only show them.
        showingOnly = true;
        // The keyboard state calls handleNoteOn() or handleNoteOff() before this returns, so the
        // flag covers those calls. Without it each host note would be queued for the engine a
        // second time.
        panel->keyboardState().processNextMidiEvent (message);
        showingOnly = false;

        reflect (message);
    }
}

//==================================================================================================
// Keyboards, note buttons and reflection.

void CDUNGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    // A keyboard state can be changed from other threads, but the record of held notes has no
    // lock, so callbacks outside the message thread are ignored.
    if (showingOnly || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const int channelIndex = juce::jlimit (0, 15, midiChannel - 1);
    // Velocity 0..1 becomes 0..127, rounded down: 0.5 gives 63.
    const int velocity7Bit = juce::jlimit (0, 127, (int) (velocity * 127.0f));
    processor.instrument.enqueueEvent (0x90, channelIndex, midiNoteNumber, velocity7Bit, -1);
    // Each channel has 128 bits. Note 60 on MIDI channel 2 has channel index 1 and sets bit 128 +
    // 60 = 188, which releaseHeldNotes() splits back into 188 / 128 = 1 and 188 % 128 = 60.
    keyboardNotesHeld.set ((size_t) (channelIndex * 128 + (midiNoteNumber & 127)));
}

void CDUNGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (showingOnly || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const int channelIndex = juce::jlimit (0, 15, midiChannel - 1);
    processor.instrument.enqueueEvent (0x80, channelIndex, midiNoteNumber, 0, -1);
    keyboardNotesHeld.reset ((size_t) (channelIndex * 128 + (midiNoteNumber & 127)));
}

// Ends every note this editor has started and not yet stopped, so that none keeps sounding once
// the panel is rebuilt or closed. Key notes come from the bit set, button notes from the buttons'
// own state.
void CDUNGUI::releaseHeldNotes()
{
    for (size_t bit = 0; bit < keyboardNotesHeld.size(); ++bit)
        if (keyboardNotesHeld.test (bit))
            processor.instrument.enqueueEvent (0x80, (int) (bit / 128), (int) (bit % 128), 0, -1);
    keyboardNotesHeld.reset();

    for (auto* button : panel->buttonControls())
    {
        const int note = PanelBinding::noteOf (*button);
        // A toggling button can hold its note while the mouse is up, so its toggle state counts as
        // well as wasDown.
        const bool latched = button->getClickingTogglesState() && button->getToggleState();
        if (note < 1 || ! (latched || (bool) button->getProperties().getWithDefault ("wasDown", false)))
            continue;

        processor.instrument.enqueueEvent (0x80, 0, note, 0, -1);
        // When the button later comes up, noteButtonStateChanged() finds no change and sends no
        // second note-off.
        button->getProperties().set ("wasDown", false);
    }
}

void CDUNGUI::noteButtonStateChanged (juce::Button& button)
{
    // A button that only follows another one's note plays nothing itself.
    if (button.getName() == "reflecting")
        return;

    const int note = PanelBinding::noteOf (button);
    const bool wasDown = button.getProperties().getWithDefault ("wasDown", false);
    const bool down = button.getState() == juce::Button::buttonDown;
    // Buttons also report changes such as the mouse moving over them. Comparing with the stored
    // wasDown lets just real presses and releases through, and a note below 1 means there is
    // nothing to play.
    if (note < 1 || down == wasDown)
        return;

    // One press, one note: the engine gets it here, the keyboards only show it.
    processor.instrument.enqueueEvent (down ? 0x90 : 0x80, 0, note, down ? noteButtonVelocity : 0, -1);

    // MidiMessage counts channels from 1, so channel 1 here is the channel index 0 queued above.
    const auto message = down ? juce::MidiMessage::noteOn (1, note, (juce::uint8) noteButtonVelocity)
                              : juce::MidiMessage::noteOff (1, note);
    if (! panel->keyboardControls().isEmpty())
    {
        showingOnly = true;
        panel->keyboardState().processNextMidiEvent (message);
        showingOnly = false;
    }

    button.getProperties().set ("wasDown", down);
    // The message is handled after this callback has returned, so other buttons with the same note
    // change state outside this button's own notification. The message queue takes ownership of
    // the object.
    postMessage (new CNoteButtonMessage (message));
}

void CDUNGUI::handleMessage (const juce::Message& message)
{
    if (const auto* noteMessage = dynamic_cast<const CNoteButtonMessage*> (&message))
        reflect (noteMessage->midi);
}

void CDUNGUI::reflect (const juce::MidiMessage& message)
{
    if (message.isNoteOnOrOff())
    {
        // A note-on with velocity 0 counts as a release, following the MIDI convention.
        const bool sounding = message.isNoteOn();
        for (auto* button : panel->buttonControls())
        {
            // Buttons with identifier 10 follow a note by its number alone; the channel is not
            // compared.
            if (identifierOf (button) != 10 || PanelBinding::noteOf (*button) != message.getNoteNumber())
                continue;

            // setState() notifies the button's listeners before it returns. The name marks that
            // change as a display update, so noteButtonStateChanged() starts no note, and it is
            // cleared right afterwards so that real clicks work again.
            button->setName ("reflecting");
            button->setState (sounding ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName ({});
        }
        return;
    }

    for (auto* knob : panel->knobControls())
    {
        const int identifier = identifierOf (knob);
        if (message.isController() && identifier >= 200)
        {
            // Knob 200 + n follows controller n: controller 7 with value 64 sets knob 207 to 64 /
            // 127, about 0.504. Without dontSendNotification the change would be reported to
            // listeners as if the user had turned the knob.
            if (identifier == message.getControllerNumber() + 200)
                knob->setValue (message.getControllerValue() / 127.0, juce::dontSendNotification);
        }
        else if (message.isPitchWheel() && identifier == 9)
        {
            // The wheel has 14 bits, so 0..16383 maps to 0..1 and the rest position 8192 lands
            // just above 0.5.
            knob->setValue (message.getPitchWheelValue() / 16383.0, juce::dontSendNotification);
        }
    }
}
