#pragma once

// The test thread is the message thread: these turn its loop until what the
// processor and the window posted has been delivered.

#include <juce_events/juce_events.h>

#include <memory>

namespace messageloop
{
// Delivers every message posted so far, however slow the machine.
inline void deliverPostedMessages()
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    for (int guard = 0; !*delivered && guard < 30000; ++guard) // against a hang only
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// Delivers every message posted so far, then keeps the loop turning for the given time.
inline void runMessageLoop(int milliseconds)
{
    deliverPostedMessages();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace messageloop
