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
} // namespace platform
