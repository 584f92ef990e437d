#pragma once

#include <memory>

namespace platform
{
/** A counting semaphore. release() never blocks and is safe on the audio thread. */
class Semaphore
{
public:
    Semaphore (int initialCount, int maximumCount);
    ~Semaphore();
    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

    /** Adds count to the semaphore, up to its maximum. */
    void release (int count = 1);

    /** Waits until the count is above zero and takes one. */
    void wait();

    /** As wait(), giving up after timeoutMs; returns true when one was taken. */
    bool waitFor (int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform
