#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// One MIDI message, or one of the window's engine commands (MEngineCommand.h),
// waiting to be dispatched at a sample position of a block.
struct MMidiEvent
{
    uint8_t status = 0;  // message type in the high nibble, 0-based channel in the low
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t position = 0; // sample position within the block; -1 for events without one
    int32_t group = 0;    // a command's group index; unused by MIDI
};

// The engine's incoming MIDI list. Any thread may push (the audio callback and the
// editor at once); the render takes the whole list at the start of each block.
// Storage is reserved up front so neither side allocates: a push into a full queue
// drops the event rather than grow on the audio thread.
class MEventQueue
{
public:
    static constexpr std::size_t capacity = 4096;

    MEventQueue();

    // Appends under the event lock; false when the queue is full.
    bool push(const MMidiEvent& event);

    // Moves every queued event, in order, into pending (which is emptied first and
    // must have been reserved with `capacity`), and empties the queue.
    void takeAll(std::vector<MMidiEvent>& pending);

    std::size_t size() const;

private:
    mutable std::mutex eventLock;
    std::vector<MMidiEvent> incoming;
};
