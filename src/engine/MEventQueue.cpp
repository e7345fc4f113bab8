/*
 * Holds MIDI events in a mutex-guarded vector whose storage is reserved once; producers append,
 * and the consumer copies the whole batch out and clears it.
 */
#include "MEventQueue.h"

MEventQueue::MEventQueue()
{
    incoming.reserve(capacity);
}

bool MEventQueue::push(const MMidiEvent& event)
{
    const std::lock_guard<std::mutex> guard(eventLock);
    // At 4096 queued events the push is refused, so the vector never grows beyond its reserve.
    if (incoming.size() >= capacity)
        return false;
    incoming.push_back(event);
    return true;
}

void MEventQueue::takeAll(std::vector<MMidiEvent>& pending)
{
    const std::lock_guard<std::mutex> guard(eventLock);
    pending.clear();
    pending.insert(pending.end(), incoming.begin(), incoming.end());
    // clear keeps the capacity, so the reserve made at construction lasts.
    incoming.clear();
}

std::size_t MEventQueue::size() const
{
    const std::lock_guard<std::mutex> guard(eventLock);
    return incoming.size();
}
