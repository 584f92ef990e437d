#pragma once

#include "CLoadingComponent.h"
#include "CPlayerGUI.h"
#include "PanelActions.h"
#include "PanelBinding.h"
#include "processor/CDUN.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <bitset>
#include <memory>

/** The plug-in's editor: the player panel of the loaded instrument, sized to it, the instrument and
    group menus, the file and folder choosers, the loading overlay, and the panel's side of MIDI:
    the keyboards and note buttons play the engine, and the host's notes, controllers and pitch
    wheel show on the panel.

    States: the notice "Cannot find any instruments." when it opens on an empty instrument folder;
    the light grey empty panel while nothing is loaded; the player once a layout is built; the
    loading overlay above either, at once when it opens during a load, otherwise when a load has
    run for a second.

    Lifecycle: created by the processor's createEditor and deleted by the host, both on the message
    thread; the processor outlives it. Every question (menus, choosers) goes through the
    processor's UserInteraction, so that a host without a desktop, or a test, answers it.

    Threads: everything on the message thread, except handleNoteOn and handleNoteOff, which do
    nothing on any other thread. The host's MIDI reaches the editor through the processor's
    lock-free panel queue, which the reflection timer empties. */
class CDUNGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::AsyncUpdater,
                public juce::MessageListener,
                public juce::MultiTimer,
                public PanelActions
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;
    static constexpr int meterTimer = 1;
    static constexpr int overlayTimer = 2;
    static constexpr int reflectionTimer = 3;
    static constexpr int meterIntervalMs = 50;
    static constexpr int overlayDelayMs = 1000;
    static constexpr int reflectionIntervalMs = 20;
    static constexpr int noteButtonVelocity = 100;

    explicit CDUNGUI (CDUN& processor);
    ~CDUNGUI() override;

    /** Builds the panel from the loaded instrument's layout and sizes the editor to it. Does
        nothing while a load job holds the instrument (its own end rebuilds). */
    void rebuildPanel();

    /** Called by the processor when a load ends: hides the overlay unless another load runs, and
        rebuilds the panel after a successful one. */
    void loadFinished (bool succeeded);

    /** The instrument menu: one item per instrument file (ID = list position + 1), flat when the
        files share one folder, otherwise one submenu per folder in the order they first occur. */
    static juce::PopupMenu instrumentMenu (const CDUN::InstrumentList& list);
    /** A folder's submenu title: its last component, cut at its last full stop. */
    static juce::String folderMenuTitle (const juce::String& folder);

    /** The "Open Instrument" chooser (a double-click on the instrument name). */
    void openInstrumentFileChooser();
    /** The "Locate instrument folder" chooser (the notice's button). */
    void openInstrumentFolderChooser();

    CPlayerGUI& playerPanel() { return *panel; }
    CLoadingComponent& loadingOverlay() { return *overlay; }
    /** The no-instrument notice, or null when the editor opened with instruments. */
    juce::Component* instrumentNotice() { return notice.get(); }

    //==============================================================================================
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    void handleNoteOn (juce::MidiKeyboardState* state, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState* state, int midiChannel, int midiNoteNumber, float velocity) override;

    void handleAsyncUpdate() override;
    void handleMessage (const juce::Message& message) override;
    void timerCallback (int timerID) override;

    void openInstrumentMenu() override;
    void openGroupMenu() override;
    void openLoadInstrumentChooser() override;
    void noteButtonStateChanged (juce::Button& button) override;

private:
    void buildNotice();
    void showOverlay();
    void hideOverlay();
    /** The reflection timer: host MIDI onto the panel, and the overlay's delay and progress. */
    void followHost();
    /** Keys, note buttons and controller and pitch-wheel knobs follow one MIDI message. */
    void reflect (const juce::MidiMessage& message);
    void chooseInstrumentFile (const juce::String& title, const juce::File& startFolder, bool rememberFolder);
    static juce::File pluginFolder();
    /** Ends the notes that the editor's own keys and note buttons hold, before they go away. */
    void releaseHeldNotes();

    CDUN& processor;
    PanelBinding binding;
    std::unique_ptr<CPlayerGUI> panel;
    std::unique_ptr<CLoadingComponent> overlay;
    juce::Label noticeText;
    juce::TextButton chooseFolderButton;
    std::unique_ptr<juce::Component> notice;
    /** Set while the panel's keyboard state is shown a note that is queued for the engine by other
        means (host notes, note buttons): the state's callbacks then queue nothing. */
    bool showingOnly = false;
    /** The notes the keyboards hold for the engine, one bit per channel index and note. */
    std::bitset<16 * 128> keyboardNotesHeld;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDUNGUI)
};
