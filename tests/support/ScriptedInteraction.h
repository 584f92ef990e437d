/*
 * Stands in for the user: a question is recorded, its answer is taken from the front of a queue,
 * and the callback runs before the method returns. Tests fill the queues beforehand and read the
 * records afterwards. Messages need no answer and are only recorded.
 */
#pragma once

#include "processor/UserInteraction.h"

#include <deque>

/** Answers the processor's questions from a script, at once, and records what it was asked. */
struct ScriptedInteraction : UserInteraction
{
    void chooseFolder (const juce::String& title, const juce::File&, std::function<void (const juce::String&)> onChosen) override
    {
        folderQuestions.add (title);
        /* Stays empty when the script has run out, so the callback still runs, with an empty
           string. */
        juce::String answer;
        if (! folderAnswers.empty())
        {
            answer = folderAnswers.front();
            /* Removed before the callback runs, so a question asked from inside it gets the next
               answer. */
            folderAnswers.pop_front();
        }
        onChosen (answer);
    }

    void chooseFile (const juce::String& title, const juce::File& startFolder, const juce::String& pattern,
                     std::function<void (const juce::String&)> onChosen) override
    {
        /* One line holds the whole question, for example "Open in /music for *.wav". */
        fileQuestions.add (title + " in " + startFolder.getFullPathName() + " for " + pattern);
        juce::String answer;
        if (! fileAnswers.empty())
        {
            answer = fileAnswers.front();
            fileAnswers.pop_front();
        }
        onChosen (answer);
    }

    /** Keeps the menu for the test to read, and picks menuAnswer (0: dismissed). */
    void chooseFromMenu (const juce::PopupMenu& menu, std::function<void (int)> onChosen) override
    {
        /* Stored before the callback, which can therefore already see this menu and the new count. */
        lastMenu = menu;
        ++menusShown;
        onChosen (menuAnswer);
    }

    void showMessage (const juce::String& title, const juce::String& text) override
    {
        messages.add (title + ": " + text);
    }

    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background, juce::Colour) override
    {
        informationTexts.add (title + ": " + text);
        /* Only the latest background is kept, while the texts accumulate. */
        informationBackground = background;
    }

    std::deque<juce::String> folderAnswers;
    std::deque<juce::String> fileAnswers;
    juce::StringArray fileQuestions;
    juce::PopupMenu lastMenu;
    int menusShown = 0;
    int menuAnswer = 0;
    juce::StringArray folderQuestions;
    juce::StringArray messages;
    juce::StringArray informationTexts;
    juce::Colour informationBackground;
};
