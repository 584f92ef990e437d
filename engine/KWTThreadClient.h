#pragma once

/** An object served by the process-wide streaming worker. */
class KWTThreadClient
{
public:
    /** Streaming worker thread: one refill pass, each time the worker wakes. */
    virtual void service() = 0;
    virtual ~KWTThreadClient() = default;
};
