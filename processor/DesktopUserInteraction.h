#pragma once

#include "UserInteraction.h"

#include <deque>
#include <memory>

namespace juce { class FileChooser; }

/** Asks through the framework's windows: native file and folder choosers, popup menus, an
    asynchronous message box and an information box. Without a desktop (no display) it declines at
    once and shows nothing. One chooser at a time: a question that comes while one is open waits
    for it to close and is asked next, in the order the questions came. */
class DesktopUserInteraction : public UserInteraction
{
public:
    /** Set in the environment (to anything but empty), the player asks no questions in windows
        and declines them, as without a display: the command-line tool sets it for the plug-ins
        it hosts. */
    static constexpr const char* unattendedVariable = "VANTOR_UNATTENDED";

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

protected:
    struct ChooserQuestion
    {
        juce::String title;
        juce::File startFolder;
        juce::String pattern;
        int flags = 0;
    };

    /** Message thread: whether windows can be shown at all. */
    virtual bool hasDesktop() const;

    /** Message thread: opens a chooser for the question; finished receives the chosen path (empty
        when cancelled), once, on the message thread. */
    virtual void openChooser (const ChooserQuestion& question, std::function<void (const juce::String&)> finished);

private:
    void ask (ChooserQuestion question, std::function<void (const juce::String&)> onChosen);
    void openNext();

    struct Waiting
    {
        ChooserQuestion question;
        std::function<void (const juce::String&)> onChosen;
    };

    std::unique_ptr<juce::FileChooser> chooser;
    std::deque<Waiting> waiting;
    bool choosing = false;
    /** Shared with the callbacks of open choosers, which may outlive this object. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
