#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace juce
{
// The framework's single step of the message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Set from a signal handler (SIGINT, SIGTERM): every wait on the message loop gives up at once,
    so that a load that never finishes does not hold the program. Read by the message thread. */
inline std::atomic<bool> messageLoopStopRequested { false };

/** Message thread: runs the message loop until done() holds, timeoutMs passes or a stop is
    requested; returns whether done() held. Loads post their completion here, and a
    missing-sample question waits for it. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline || messageLoopStopRequested.load())
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
