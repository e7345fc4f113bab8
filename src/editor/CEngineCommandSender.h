#pragma once

#include "engine/MEventQueue.h"

#include <juce_events/juce_events.h>

#include <vector>

// Sends the window's orders to the engine: "stop all sound" and group activation.
// They go through the engine's event queue for the audio thread to apply, so the
// window never waits for a block nor touches what the audio thread owns. An order
// the full queue refuses waits here, in order, and goes again on a later tick; a
// newer order that makes a waiting one moot replaces it, so at most one order per
// group and one stop wait. Message thread only.
class CEngineCommandSender : private juce::Timer
{
public:
    static constexpr int retryPeriodMs = 20;

    explicit CEngineCommandSender(MEventQueue& target) noexcept : queue(target) {}

    // Every sounding voice fades out; the groups stay as they are.
    void stopAllSound();
    // The group becomes the only active one.
    void makeOnlyActiveGroup(int groupIndex);
    void setGroupActive(int groupIndex, bool active);

    // A load is replacing the instrument: waiting orders name groups it removes.
    void discardWaiting();
    std::size_t waitingCount() const noexcept { return waiting.size(); }

private:
    void send(const MMidiEvent& event);
    // Pushes waiting orders, oldest first, until the queue refuses one.
    void sendWaiting();
    void timerCallback() override;

    MEventQueue& queue;
    std::vector<MMidiEvent> waiting;
};
