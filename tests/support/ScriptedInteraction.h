#pragma once

#include "processor/UserInteraction.h"

#include <deque>

/** Answers the processor's questions from a script, at once, and records what it was asked. */
struct ScriptedInteraction : UserInteraction
{
    void chooseFolder (const juce::String& title, const juce::File&, std::function<void (const juce::String&)> onChosen) override
    {
        folderQuestions.add (title);
        juce::String answer;
        if (! folderAnswers.empty())
        {
            answer = folderAnswers.front();
            folderAnswers.pop_front();
        }
        onChosen (answer);
    }

    void showMessage (const juce::String& title, const juce::String& text) override
    {
        messages.add (title + ": " + text);
    }

    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background, juce::Colour) override
    {
        informationTexts.add (title + ": " + text);
        informationBackground = background;
    }

    std::deque<juce::String> folderAnswers;
    juce::StringArray folderQuestions;
    juce::StringArray messages;
    juce::StringArray informationTexts;
    juce::Colour informationBackground;
};
