#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

class OSEThreadClient;

// The one worker thread of the process that reads sample data from disk for the
// streaming voices of every engine. It sleeps on a counting semaphore; each signal
// makes it give every registered engine one pass to serve its voices' requests.
// The first engine to register starts it, the last to leave stops it.
class MEngineWorker
{
public:
    // Wake the worker for one more pass. Any thread; never blocks. Signals beyond
    // the semaphore's maximum are dropped: the passes already owed serve them.
    static void signal() noexcept;

    static void registerClient(OSEThreadClient* client);
    static void unregisterClient(OSEThreadClient* client);

    static bool isRunning() noexcept;
    static int clientCount() noexcept;

    // Passes made and the time they took, since the process started.
    struct Statistics
    {
        uint64_t passes = 0;
        uint64_t busyNanoseconds = 0;
        uint64_t longestPassNanoseconds = 0;
    };
    static Statistics statistics() noexcept;

    static constexpr int maximumSignals = 999;

private:
    MEngineWorker() = default;
    static MEngineWorker& instance();
    void run();

    // Held across a whole start or stop (the stop waits for the thread), so that a
    // new first engine never races the last one's departure.
    std::mutex lifecycleLock;
    std::mutex registryLock;
    std::vector<OSEThreadClient*> engineClients;
    std::thread engineWorker;
    std::atomic<bool> workerStop { false };
    std::counting_semaphore<maximumSignals> refillSignal { 0 };
    std::atomic<int> outstandingSignals { 0 };
    std::atomic<uint64_t> passes { 0 };
    std::atomic<uint64_t> busyNanoseconds { 0 };
    std::atomic<uint64_t> longestPassNanoseconds { 0 };
};
