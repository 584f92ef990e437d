/*
 * Turns each question to the user into a window, or into an immediate refusal when hasDesktop says
 * no. Both file questions go through ask, which queues them in waiting; openNext opens the front
 * one, and the callback it passes to openChooser removes that entry, delivers the answer and moves
 * on to the next. The flag choosing marks the time between opening and answer, so two choosers are
 * never open together. Menus and message boxes skip the queue.
 */
#include "DesktopUserInteraction.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

DesktopUserInteraction::DesktopUserInteraction() = default;

// The callbacks hold their own reference to this flag, so they can still read it once the object
// is gone and then touch no member.
DesktopUserInteraction::~DesktopUserInteraction()
{
    *alive = false;
}

bool DesktopUserInteraction::hasDesktop() const
{
    // A variable that is set but empty counts as unset. This test comes first, so an unattended
    // run does not create the Desktop object here.
    if (const char* unattended = std::getenv (unattendedVariable); unattended != nullptr && unattended[0] != 0)
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void DesktopUserInteraction::chooseFolder (const juce::String& title, const juce::File& startFolder,
                                           std::function<void (const juce::String&)> onChosen)
{
    ask ({ title, startFolder, "*", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
         std::move (onChosen));
}

void DesktopUserInteraction::chooseFile (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                                         std::function<void (const juce::String&)> onChosen)
{
    ask ({ title, startFolder, pattern, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
         std::move (onChosen));
}

void DesktopUserInteraction::ask (ChooserQuestion question, std::function<void (const juce::String&)> onChosen)
{
    if (! hasDesktop())
    {
        // The refusal arrives before ask returns, so a caller must be ready for its callback to
        // run inside its own call.
        onChosen ({});
        return;
    }

    waiting.push_back ({ std::move (question), std::move (onChosen) });
    if (! choosing)
        openNext();
}

void DesktopUserInteraction::openNext()
{
    if (waiting.empty())
        return;

    // Set before the chooser opens: an openChooser that answers at once clears the flag in its
    // callback, and setting it afterwards would leave the queue blocked.
    choosing = true;
    // A copy, because the callback removes the front entry and a reference into it would dangle if
    // the answer came while openChooser still runs.
    const ChooserQuestion question = waiting.front().question;
    openChooser (question, [this, token = alive] (const juce::String& chosen) {
        if (! *token)
            return;

        // Moved out before pop_front destroys the entry. The flag is cleared before the answer is
        // delivered, so a question asked from inside it finds the queue free and opens the oldest
        // one waiting.
        auto answered = std::move (waiting.front().onChosen);
        waiting.pop_front();
        choosing = false;
        answered (chosen);

        // The answer may have asked again; otherwise the next waiting question opens now.
        if (! choosing)
            openNext();
    });
}

void DesktopUserInteraction::openChooser (const ChooserQuestion& question, std::function<void (const juce::String&)> finished)
{
    // The previous chooser has finished; it is replaced here rather than inside its own callback.
    chooser = std::make_unique<juce::FileChooser> (question.title, question.startFolder, question.pattern);
    chooser->launchAsync (question.flags, [finished] (const juce::FileChooser& closed) {
        const auto results = closed.getResults();
        finished (results.isEmpty() ? juce::String() : results.getFirst().getFullPathName());
    });
}

void DesktopUserInteraction::chooseFromMenu (const juce::PopupMenu& menu, std::function<void (int)> onChosen)
{
    if (! hasDesktop())
    {
        onChosen (0);
        return;
    }

    juce::PopupMenu shown (menu);
    shown.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), std::move (onChosen));
}

void DesktopUserInteraction::showMessage (const juce::String& title, const juce::String& text)
{
    if (hasDesktop())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
}

void DesktopUserInteraction::showInformation (const juce::String& title, const juce::String& text,
                                              juce::Colour background, juce::Colour textColour)
{
    if (! hasDesktop())
        return;

    // No pointer to the window is kept: the last argument of enterModalState makes it delete
    // itself when dismissed.
    auto* window = new juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, background);
    window->setColour (juce::AlertWindow::textColourId, textColour);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::returnKey));
    window->enterModalState (true, nullptr, true);
}
