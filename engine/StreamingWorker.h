#pragma once

#include "platform/Thread.h"

class KWTThreadClient;

/** The one streaming worker of the process: a thread that sleeps on a counting semaphore and, each
    time it is woken, calls service() on every registered client in registration order.

    The first client to register starts the thread, which raises itself to realtime scheduling
    where the system allows it (otherwise to the highest normal priority), so that refills keep
    their pace on a busy machine; when the last one leaves, the worker finishes its pass and the
    thread is joined. The list is locked only to pick the next client or to change it, never
    while a client refills from disk: registering never waits for a pass, and leaving waits only
    while that client itself is being served, after which it is never called again.

    Threads: registerClient and unregisterClient run on the message thread (client construction and
    destruction); wake may be called from any thread, the audio thread included: it never blocks. */
class StreamingWorker
{
public:
    /** Outstanding wake-ups beyond this are dropped. */
    static constexpr int maxPendingWakes = 999;

    static void registerClient (KWTThreadClient* client);
    static void unregisterClient (KWTThreadClient* client);

    /** Asks for one more pass. */
    static void wake();

    /** Whether the worker thread exists, and how many clients are registered. Any thread. */
    static bool isRunning();
    static int clientCount();

    /** The scheduling class the worker thread got. Any thread. */
    static platform::ThreadPriority priority();

    /** Milliseconds the worker has spent in its passes since the process started, for
        measurements. Any thread. */
    static double busyMilliseconds();
};
