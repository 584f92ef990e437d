#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <thread>

namespace juce
{
// The framework's own single-step of the message loop (no modal loops in plug-in builds).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Runs the message loop on the calling (message) thread until done() holds or the timeout
    passes; returns whether done() held. */
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();
    }
    return true;
}
