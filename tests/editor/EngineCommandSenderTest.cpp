// The window's sender of orders to the engine: what each order puts into the
// engine's queue, and how orders that a full queue refuses wait and follow.

#include "../plugin/MessageLoop.h"

#include "editor/CEngineCommandSender.h"
#include "engine/MEngineCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One queued event in a form that shows in a failure: "stop", "only 3", "on 3", "off 3".
std::string describe(const MMidiEvent& e)
{
    switch (static_cast<MEngineCommand>(e.status))
    {
    case MEngineCommand::stopAllSound: return "stop";
    case MEngineCommand::makeOnlyActiveGroup: return "only " + std::to_string(e.group);
    case MEngineCommand::activateGroup: return "on " + std::to_string(e.group);
    case MEngineCommand::deactivateGroup: return "off " + std::to_string(e.group);
    default: return "other";
    }
}

class EngineCommandSenderTest : public ::testing::Test
{
protected:
    void fillQueue()
    {
        MMidiEvent filler;
        filler.status = 0xF8;
        while (queue.push(filler))
        {
        }
    }

    // What reached the queue, fillers left out.
    std::vector<std::string> takeSent()
    {
        std::vector<MMidiEvent> events;
        events.reserve(MEventQueue::capacity);
        queue.takeAll(events);
        std::vector<std::string> sent;
        for (const auto& e : events)
            if (e.status != 0xF8)
            {
                EXPECT_EQ(e.position, -1) << "due at the start of the next block";
                sent.push_back(describe(e));
            }
        return sent;
    }

    MEventQueue queue;
    CEngineCommandSender sender { queue };
};
} // namespace

TEST_F(EngineCommandSenderTest, OrdersReachTheQueueAtOnce)
{
    sender.stopAllSound();
    sender.makeOnlyActiveGroup(20000);
    sender.setGroupActive(3, true);
    sender.setGroupActive(3, false);
    EXPECT_EQ(takeSent(), (std::vector<std::string> { "stop", "only 20000", "on 3", "off 3" }));
    EXPECT_EQ(sender.waitingCount(), 0u);
}

// A full queue loses no order: it waits, the orders after it wait behind it, and
// a newer order replaces the waiting ones it makes moot, so that the list stays
// short however long the queue stays full.
TEST_F(EngineCommandSenderTest, OrdersAFullQueueRefusesWaitAndFollowInOrder)
{
    fillQueue();
    sender.setGroupActive(2, true);
    sender.stopAllSound();
    sender.setGroupActive(2, false); // replaces "on 2"
    sender.setGroupActive(4, true);
    EXPECT_EQ(sender.waitingCount(), 3u);
    sender.makeOnlyActiveGroup(1); // replaces every waiting group order
    sender.setGroupActive(5, true);
    sender.stopAllSound();          // replaces the waiting stop
    for (int i = 0; i < 100; ++i)
        sender.setGroupActive(6, i % 2 == 0);
    EXPECT_EQ(sender.waitingCount(), 4u);
    EXPECT_EQ(takeSent(), std::vector<std::string> {}) << "the queue was full";

    // Room again: a new order goes behind the waiting ones at once.
    sender.setGroupActive(7, true);
    EXPECT_EQ(takeSent(), (std::vector<std::string> { "only 1", "on 5", "stop", "off 6", "on 7" }));
    EXPECT_EQ(sender.waitingCount(), 0u);

    // Room again, no new order: the waiting one goes on a later tick.
    fillQueue();
    sender.makeOnlyActiveGroup(9);
    takeSent();
    for (int guard = 0; sender.waitingCount() > 0 && guard < 30000; ++guard) // a hang guard only
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    EXPECT_EQ(takeSent(), (std::vector<std::string> { "only 9" }));

    // A load replaces the instrument: waiting orders name groups that go.
    fillQueue();
    sender.setGroupActive(2, true);
    sender.discardWaiting();
    takeSent();
    messageloop::runMessageLoop(3 * CEngineCommandSender::retryPeriodMs);
    EXPECT_EQ(takeSent(), std::vector<std::string> {});
}
