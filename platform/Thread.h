#pragma once

#include <functional>
#include <memory>

namespace platform
{
/** An operating-system thread running one function. The owner must join() before destroying it;
    there is no forced termination, a thread is stopped by asking its function to return. */
class Thread
{
public:
    Thread();
    ~Thread();
    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    /** Starts the thread; false when it could not be created or is already running. */
    bool start (std::function<void()> body);

    /** Waits for the function to return. Does nothing when the thread is not running. */
    void join();

    bool isRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** The scheduling class a thread runs in. */
enum class ThreadPriority
{
    normal,
    highestNormal, // the highest priority of the normal, time-shared class
    realtime       // a fixed-priority realtime class, below the usual priority of audio threads
};

/** Raises the calling thread for time-critical background work: into the realtime class where
    the system allows it, otherwise to the highest normal priority it allows. Returns what it
    got. */
ThreadPriority raiseCurrentThreadPriority();
} // namespace platform
