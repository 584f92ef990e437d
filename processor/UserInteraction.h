#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The places where the plug-in asks the user something or shows a message. The processor holds
    one; a headless host, the tests and the command-line tools give it one that answers or
    declines without a window. Every call is made on the message thread and returns at once;
    an answer arrives through its callback, on the message thread, exactly once. */
class UserInteraction
{
public:
    virtual ~UserInteraction() = default;

    /** Asks for the folder that holds a missing sample. The callback receives the chosen folder,
        or an empty string when the user cancels or nobody can be asked. */
    virtual void chooseFolder (const juce::String& title, const juce::File& startFolder,
                               std::function<void (const juce::String&)> onChosen) = 0;

    /** Asks for one existing file matching a wildcard pattern ("*.kwt"). The callback receives
        its full path, or an empty string when the user cancels or nobody can be asked (what a
        player without an editor, such as the command-line tools, answers). */
    virtual void chooseFile ([[maybe_unused]] const juce::String& title, [[maybe_unused]] const juce::File& startFolder,
                             [[maybe_unused]] const juce::String& pattern, std::function<void (const juce::String&)> onChosen)
    {
        onChosen ({});
    }

    /** Offers a menu at the mouse. The callback receives the picked item's ID, or 0 when the menu
        is dismissed or nobody can be asked (the answer without an editor). */
    virtual void chooseFromMenu ([[maybe_unused]] const juce::PopupMenu& menu, std::function<void (int)> onChosen)
    {
        onChosen (0);
    }

    /** A message that needs no answer (a failed load). */
    virtual void showMessage (const juce::String& title, const juce::String& text) = 0;

    /** The information box, in the given colours. */
    virtual void showInformation (const juce::String& title, const juce::String& text,
                                  juce::Colour background, juce::Colour textColour) = 0;
};
