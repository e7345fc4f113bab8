#include "engine/MInstrument.h"
#include "engine/OSEDelegate.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MInstrument, NewEngineHasOneActiveSelectedDefaultGroup)
{
    MInstrument engine;
    ASSERT_EQ(engine.groupCount(), 1);
    EXPECT_EQ(engine.group(0)->name, "Default Group");
    EXPECT_TRUE(engine.isGroupActive(engine.group(0)));
    EXPECT_EQ(engine.group(0)->record.active, 1);
    EXPECT_EQ(engine.selectedGroupIndex(), 0);
    EXPECT_EQ(engine.group(1), nullptr);
    EXPECT_EQ(engine.group(-1), nullptr);
    EXPECT_EQ(engine.name, "Untitled");
    EXPECT_EQ(engine.settings.clipOutput, 1);
    EXPECT_EQ(engine.tempo(), 120.0f);
    EXPECT_EQ(engine.beatUnit(), 4);
}

TEST(MInstrument, TempoFollowsTheHostBeyondATenthOfABeat)
{
    struct Case { float bpm; int beatUnit; float expectedBpm; int expectedBeatUnit; };
    const Case cases[] = {
        { 120.05f, 4, 120.0f, 4 },  // within 0.1 bpm: ignored
        { 120.2f, 4, 120.2f, 4 },
        { 120.0f, 8, 120.0f, 8 },   // the beat unit alone counts
        { 90.0f, 4, 90.0f, 4 },
    };
    for (const auto& c : cases)
    {
        MInstrument engine;
        engine.setTempo(c.bpm, c.beatUnit);
        EXPECT_FLOAT_EQ(engine.tempo(), c.expectedBpm) << c.bpm;
        EXPECT_EQ(engine.beatUnit(), c.expectedBeatUnit) << c.bpm;
    }
}

TEST(MInstrument, RenderClearsEveryChannelAndTakesTheQueuedEvents)
{
    MInstrument engine;
    std::vector<std::vector<float>> buffers(4, std::vector<float>(64, 0.75f));
    std::vector<float*> channels;
    for (auto& b : buffers)
        channels.push_back(b.data());

    engine.pushMidiEvent(0x90, 0, 60, 100, 3);
    engine.setBusy(true);
    engine.render(channels.data(), 4, 64);
    EXPECT_EQ(engine.eventQueue().size(), 1u) << "a busy engine leaves events for the next block";

    engine.setBusy(false);
    engine.render(channels.data(), 4, 64);
    EXPECT_EQ(engine.eventQueue().size(), 0u);
    for (const auto& b : buffers)
        for (float s : b)
            ASSERT_EQ(s, 0.0f);
}

TEST(MEventQueue, KeepsOrderAndDropsBeyondCapacity)
{
    MEventQueue queue;
    for (std::size_t i = 0; i < MEventQueue::capacity; ++i)
        ASSERT_TRUE(queue.push({ 0x90, static_cast<uint8_t>(i & 0x7f), 1, static_cast<int32_t>(i) }));
    EXPECT_FALSE(queue.push({ 0x80, 1, 0, 0 }));

    std::vector<MMidiEvent> pending;
    pending.reserve(MEventQueue::capacity);
    const auto* storage = pending.data();
    queue.takeAll(pending);
    ASSERT_EQ(pending.size(), MEventQueue::capacity);
    EXPECT_EQ(pending.data(), storage) << "taking events must not reallocate";
    for (std::size_t i = 0; i < pending.size(); ++i)
        ASSERT_EQ(pending[i].position, static_cast<int32_t>(i));
    EXPECT_EQ(queue.size(), 0u);
}
