#include "DesktopUserInteraction.h"

#include <juce_gui_basics/juce_gui_basics.h>

DesktopUserInteraction::DesktopUserInteraction() = default;
DesktopUserInteraction::~DesktopUserInteraction() = default;

bool DesktopUserInteraction::hasDesktop()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void DesktopUserInteraction::chooseFolder (const juce::String& title, const juce::File& startFolder,
                                           std::function<void (const juce::String&)> onChosen)
{
    launchChooser (title, startFolder, "*",
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   std::move (onChosen));
}

void DesktopUserInteraction::chooseFile (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                                         std::function<void (const juce::String&)> onChosen)
{
    launchChooser (title, startFolder, pattern,
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   std::move (onChosen));
}

void DesktopUserInteraction::launchChooser (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                                            int flags, std::function<void (const juce::String&)> onChosen)
{
    if (! hasDesktop() || choosing)
    {
        onChosen ({});
        return;
    }

    // The previous chooser has finished; it is replaced here rather than inside its own callback.
    chooser = std::make_unique<juce::FileChooser> (title, startFolder, pattern);
    choosing = true;
    chooser->launchAsync (flags, [this, onChosen] (const juce::FileChooser& finished) {
        const auto results = finished.getResults();
        const juce::String chosen = results.isEmpty() ? juce::String() : results.getFirst().getFullPathName();
        choosing = false;
        onChosen (chosen);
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

    auto* window = new juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, background);
    window->setColour (juce::AlertWindow::textColourId, textColour);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::returnKey));
    window->enterModalState (true, nullptr, true);
}
