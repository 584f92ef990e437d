#pragma once

#include <juce_graphics/juce_graphics.h>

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

    /** A message that needs no answer (a failed load). */
    virtual void showMessage (const juce::String& title, const juce::String& text) = 0;

    /** The information box, in the given colours. */
    virtual void showInformation (const juce::String& title, const juce::String& text,
                                  juce::Colour background, juce::Colour textColour) = 0;
};
