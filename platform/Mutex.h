#pragma once

#include <memory>

namespace platform
{
/** A non-recursive operating-system mutex. Created and destroyed outside the audio thread. */
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex (const Mutex&) = delete;
    Mutex& operator= (const Mutex&) = delete;

    void lock();
    void unlock();
    bool tryLock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Holds a Mutex for the lifetime of the scope. */
class ScopedLock
{
public:
    explicit ScopedLock (Mutex& m) : mutex (m) { mutex.lock(); }
    ~ScopedLock() { mutex.unlock(); }
    ScopedLock (const ScopedLock&) = delete;
    ScopedLock& operator= (const ScopedLock&) = delete;

private:
    Mutex& mutex;
};
} // namespace platform
