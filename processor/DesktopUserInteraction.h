#pragma once

#include "UserInteraction.h"

#include <memory>

namespace juce { class FileChooser; }

/** Asks through the framework's windows: native file and folder choosers, popup menus, an
    asynchronous message box and an information box. Without a desktop (no display) it declines at
    once and shows nothing. One chooser at a time: a second question while one is open is
    declined. */
class DesktopUserInteraction : public UserInteraction
{
public:
    DesktopUserInteraction();
    ~DesktopUserInteraction() override;

    void chooseFolder (const juce::String& title, const juce::File& startFolder,
                       std::function<void (const juce::String&)> onChosen) override;
    void chooseFile (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                     std::function<void (const juce::String&)> onChosen) override;
    void chooseFromMenu (const juce::PopupMenu& menu, std::function<void (int)> onChosen) override;
    void showMessage (const juce::String& title, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text,
                          juce::Colour background, juce::Colour textColour) override;

private:
    static bool hasDesktop();
    void launchChooser (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                        int flags, std::function<void (const juce::String&)> onChosen);

    std::unique_ptr<juce::FileChooser> chooser;
    bool choosing = false;
};
