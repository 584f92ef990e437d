#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <thread>

namespace juce
{
// The framework's single step of the message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Message thread: runs the message loop until done() holds or timeoutMs passes; returns whether
    done() held. Loads post their completion here, and a missing-sample question waits for it. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
