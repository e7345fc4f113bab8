/*
 * Runs one process-wide thread that, per signal, calls serviceStreams on every registered client
 * in turn. Signals go through a counting semaphore, and an atomic counter keeps releases at or
 * under maximumSignals. The first registration starts the thread. The last unregistration sets the
 * stop flag, wakes the thread and joins it. Each pass is timed into relaxed atomic statistics.
 */
#include "engine/MEngineWorker.h"

#include "engine/OSEThreadClient.h"

#include <algorithm>
#include <chrono>

MEngineWorker& MEngineWorker::instance()
{
    // A function-local static is constructed once, on first use, even with several threads calling
    // at once.
    static MEngineWorker worker;
    return worker;
}

void MEngineWorker::signal() noexcept
{
    auto& worker = instance();
    int outstanding = worker.outstandingSignals.load(std::memory_order_relaxed);
    // The counter rises only by a successful exchange below the maximum, so the semaphore is never
    // released past 999; at 999 outstanding the call returns with nothing done.
    while (outstanding < maximumSignals)
        if (worker.outstandingSignals.compare_exchange_weak(outstanding, outstanding + 1, std::memory_order_relaxed))
        {
            worker.refillSignal.release();
            return;
        }
}

void MEngineWorker::registerClient(OSEThreadClient* client)
{
    auto& worker = instance();
    // Both functions take lifecycleLock before registryLock; keeping that order everywhere
    // prevents the two from waiting on each other.
    const std::lock_guard<std::mutex> lifecycle(worker.lifecycleLock);
    const std::lock_guard<std::mutex> guard(worker.registryLock);
    worker.engineClients.push_back(client);
    if (worker.engineClients.size() == 1)
    {
        // Cleared before the thread starts, since a previous last unregistration left it true.
        worker.workerStop = false;
        // The lambda holds a reference to the static instance, which outlives the thread.
        worker.engineWorker = std::thread([&worker] { worker.run(); });
    }
}

void MEngineWorker::unregisterClient(OSEThreadClient* client)
{
    auto& worker = instance();
    const std::lock_guard<std::mutex> lifecycle(worker.lifecycleLock);
    // The thread is moved out under the registry lock but joined only after that lock is released.
    std::thread finished;
    {
        const std::lock_guard<std::mutex> guard(worker.registryLock);
        auto& clients = worker.engineClients;
        const auto found = std::find(clients.begin(), clients.end(), client);
        // An unknown client changes nothing; a client registered twice is removed one entry per
        // call.
        if (found == clients.end())
            return;
        clients.erase(found);
        if (!clients.empty())
            return;
        // Set under the lock and before the signal, so the woken thread sees it on its post-wake
        // check.
        worker.workerStop = true;
        finished = std::move(worker.engineWorker);
    }
    // The worker ends after its current pass; it needs the registry lock for that.
    signal();
    if (finished.joinable())
        finished.join();
}

void MEngineWorker::run()
{
    while (!workerStop.load())
    {
        refillSignal.acquire();
        // Lowering the counter frees room for one more signal while this pass runs.
        outstandingSignals.fetch_sub(1, std::memory_order_relaxed);
        // A wake-up for stopping ends the loop without serving any client.
        if (workerStop.load())
            break;
        const auto started = std::chrono::steady_clock::now();
        {
            // Holding the lock across the whole pass means a client erased by unregisterClient is
            // never served afterwards.
            const std::lock_guard<std::mutex> guard(registryLock);
            for (OSEThreadClient* client : engineClients)
                client->serviceStreams();
        }
        const auto took = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
        passes.fetch_add(1, std::memory_order_relaxed);
        busyNanoseconds.fetch_add(took, std::memory_order_relaxed);
        // Only this thread writes the maximum, so the separate load and store cannot lose a larger
        // value.
        if (took > longestPassNanoseconds.load(std::memory_order_relaxed))
            longestPassNanoseconds.store(took, std::memory_order_relaxed);
    }
}

bool MEngineWorker::isRunning() noexcept
{
    auto& worker = instance();
    const std::lock_guard<std::mutex> guard(worker.registryLock);
    return worker.engineWorker.joinable();
}

int MEngineWorker::clientCount() noexcept
{
    auto& worker = instance();
    const std::lock_guard<std::mutex> guard(worker.registryLock);
    return static_cast<int>(worker.engineClients.size());
}

MEngineWorker::Statistics MEngineWorker::statistics() noexcept
{
    auto& worker = instance();
    // Three separate loads: the figures may straddle a pass that finishes in between.
    return { worker.passes.load(std::memory_order_relaxed), worker.busyNanoseconds.load(std::memory_order_relaxed),
             worker.longestPassNanoseconds.load(std::memory_order_relaxed) };
}
