/*
 * Stores the callback of a folder question so that a test can act while the question is open, then
 * deliver the answer.
 */
#pragma once

#include "ScriptedInteraction.h"

#include <functional>

/** Holds a folder question open until the test answers it. */
struct HeldInteraction : ScriptedInteraction
{
    void chooseFolder (const juce::String& title, const juce::File&, std::function<void (const juce::String&)> onChosen) override
    {
        folderQuestions.add (title);
        pending = std::move (onChosen);
    }

    void answer (const juce::String& folder)
    {
        /* Emptied before the call, so a new question asked inside the callback is kept. */
        auto callback = std::move (pending);
        pending = nullptr;
        callback (folder);
    }

    std::function<void (const juce::String&)> pending;
};
