#include "StreamingWorker.h"

#include "KWTThreadClient.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
    struct WorkerState
    {
        platform::Semaphore semaphore { 0, StreamingWorker::maxPendingWakes };
        platform::Thread thread;
        std::atomic<bool> quit { false };

        // Held by registration for its whole length, so that a start never meets a stop halfway.
        std::mutex lifecycle;

        // Guards the list and `serving`; held only to pick the next client or change the list,
        // never across a client's refills (disk reads), so that creating or destroying another
        // instance never waits for the disk.
        std::mutex clientsLock;
        std::condition_variable served;
        std::vector<KWTThreadClient*> clients;
        KWTThreadClient* serving = nullptr;
        std::atomic<int> live { 0 };

        // Written by the worker only.
        std::atomic<double> busyMs { 0.0 };

        // Written by the worker when it starts, read by anyone.
        std::atomic<platform::ThreadPriority> priority { platform::ThreadPriority::normal };

        void run()
        {
            priority.store (platform::raiseCurrentThreadPriority());

            while (! quit.load())
            {
                semaphore.wait();
                const double passStartMs = platform::millisecondsNow();

                // The clients in list order; one that leaves meanwhile is not called again, and
                // its leaving waits only for the call that may be under way.
                for (size_t next = 0;; ++next)
                {
                    KWTThreadClient* client = nullptr;
                    {
                        std::scoped_lock lock (clientsLock);
                        if (next >= clients.size())
                            break;
                        client = serving = clients[next];
                    }

                    client->service();

                    {
                        std::scoped_lock lock (clientsLock);
                        serving = nullptr;
                    }
                    served.notify_all();
                }

                busyMs.store (busyMs.load() + platform::millisecondsNow() - passStartMs);
            }
        }
    };

    /** Lives as long as the process, so that a wake from any thread always finds its semaphore. */
    WorkerState& state()
    {
        static auto* const instance = new WorkerState();
        return *instance;
    }
} // namespace

void StreamingWorker::registerClient (KWTThreadClient* client)
{
    auto& s = state();
    std::scoped_lock lifecycle (s.lifecycle);

    {
        std::scoped_lock lock (s.clientsLock);
        s.clients.push_back (client);
    }

    if (s.live.fetch_add (1) == 0)
    {
        s.quit.store (false);
        s.thread.start ([&s] { s.run(); });
    }
}

void StreamingWorker::unregisterClient (KWTThreadClient* client)
{
    auto& s = state();
    std::scoped_lock lifecycle (s.lifecycle);

    {
        std::unique_lock lock (s.clientsLock);
        const auto found = std::find (s.clients.begin(), s.clients.end(), client);
        if (found == s.clients.end())
            return;

        s.clients.erase (found);
        s.served.wait (lock, [&s, client] { return s.serving != client; });
    }

    if (s.live.fetch_sub (1) == 1)
    {
        s.quit.store (true);
        s.semaphore.release();
        s.thread.join();
    }
}

void StreamingWorker::wake()
{
    state().semaphore.release();
}

bool StreamingWorker::isRunning()
{
    return state().thread.isRunning();
}

int StreamingWorker::clientCount()
{
    return state().live.load();
}

double StreamingWorker::busyMilliseconds()
{
    return state().busyMs.load();
}

platform::ThreadPriority StreamingWorker::priority()
{
    return state().priority.load();
}
