#pragma once

namespace juce { class Button; }

/** What the panel's buttons ask of the editor that holds the panel: the menus, the file chooser
    and the momentary note buttons. Message thread only. */
class PanelActions
{
public:
    virtual ~PanelActions() = default;

    virtual void openInstrumentMenu() = 0;
    virtual void openGroupMenu() = 0;
    virtual void openLoadInstrumentChooser() = 0;
    /** A note button that does not latch went down or came up (or only changed its look). */
    virtual void noteButtonStateChanged (juce::Button& button) = 0;
};
