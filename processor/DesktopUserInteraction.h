#pragma once

#include "UserInteraction.h"

#include <memory>

namespace juce { class FileChooser; }

/** Asks through the framework's windows: a native folder chooser, an asynchronous message box and
    an information box. Without a desktop (no display) it declines at once and shows nothing. */
class DesktopUserInteraction : public UserInteraction
{
public:
    DesktopUserInteraction();
    ~DesktopUserInteraction() override;

    void chooseFolder (const juce::String& title, const juce::File& startFolder,
                       std::function<void (const juce::String&)> onChosen) override;
    void showMessage (const juce::String& title, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text,
                          juce::Colour background, juce::Colour textColour) override;

private:
    static bool hasDesktop();

    std::unique_ptr<juce::FileChooser> chooser;
    bool choosing = false;
};
