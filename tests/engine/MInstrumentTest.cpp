/*
 * Tests instrument-wide behaviour: a new engine's defaults, tempo from the host, sample-rate
 * changes during a load, rendering while busy, settings handed over from another thread, the MIDI
 * event queue, and the group triggers that decide which groups are active. Some tests use the
 * EngineTest fixture, which sets the rate to 44100 and adds zones over sample files. Others build
 * a bare MInstrument. The trigger tests clear the instrument, add groups with addGroup and feed
 * single events to updateGroupTriggers.
 */
#include "EngineFixture.h"
#include "engine/MInstrument.h"
#include "engine/OSEDelegate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using enginetest::constantWave;
using enginetest::EngineTest;

TEST(MInstrument, NewEngineHasOneActiveSelectedDefaultGroup)
{
    MInstrument engine;
    ASSERT_EQ(engine.groupCount(), 1);
    EXPECT_EQ(engine.group(0)->name, "Default Group");
    EXPECT_TRUE(engine.isGroupActive(engine.group(0)));
    EXPECT_EQ(engine.group(0)->record.active, 1);
    EXPECT_EQ(engine.selectedGroupIndex(), 0);
    // Indexes past the end, and negative ones, return null.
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
    // 120.05 is within 0.1 bpm of 120 and is ignored, while 120.2 is 0.2 away and taken.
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

// The host's prepare may run while the first load is reading the instrument: the
// zones the load derived before the new rate came must not keep the old one.
TEST_F(EngineTest, ARateChangeDuringALoadReachesTheZonesItHadAlreadyDerived)
{
    MZone& zone = addZone(constantWave(8000));
    zone.record.attackMs = 5.0f;
    zone.record.releaseMs = 100.0f;
    // Derives the coefficients at the fixture's 44100 rate, so they can be compared with 48000.
    group->updateZones();
    const float attackAtOldRate = zone.attackCoefficient;
    const float releaseAtOldRate = zone.releaseCoefficient;

    engine.setBusy(true);
    engine.setSampleRate(48000.0f);
    EXPECT_EQ(zone.releaseCoefficient, releaseAtOldRate) << "a busy load's zones are its own until it ends";
    engine.setBusy(false);
    // Ending the load must derive the zones again at the rate that arrived during it. The checks
    // below compare these values with a fresh derivation at 48000.
    const float attackAfterLoad = zone.attackCoefficient;
    const float releaseAfterLoad = zone.releaseCoefficient;

    engine.setSampleRate(48000.0f); // derived again with no load running
    EXPECT_NE(releaseAfterLoad, releaseAtOldRate);
    EXPECT_NE(attackAfterLoad, attackAtOldRate);
    EXPECT_EQ(releaseAfterLoad, zone.releaseCoefficient);
    EXPECT_EQ(attackAfterLoad, zone.attackCoefficient);
}

TEST(MInstrument, RenderClearsEveryChannelAndTakesTheQueuedEvents)
{
    MInstrument engine;
    // Every buffer starts at 0.75, so all zeros afterwards show that render cleared all four
    // channels, not just two.
    std::vector<std::vector<float>> buffers(4, std::vector<float>(64, 0.75f));
    std::vector<float*> channels;
    for (auto& b : buffers)
        channels.push_back(b.data());

    // There are no zones, so this note makes no sound; the test only follows the event through the
    // queue.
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

TEST(MInstrument, SettingsFromAnotherThreadReachTheFilterAtTheNextBlock)
{
    MInstrument engine;
    storeField(engine.settings.filterType, 1);
    storeField(engine.settings.filterCutoff, 0.5f);
    engine.applySettings(); // before any block: derived at once
    // A nonzero b0 shows the coefficients were derived right away.
    const float before = engine.masterFilter(0).b0;
    EXPECT_NE(before, 0.0f);

    std::vector<float> left(64), right(64);
    float* channels[] { left.data(), right.data() };
    engine.render(channels, 2, 64);

    // Once blocks run, another thread (a host's parameter, the window) leaves what
    // the audio thread runs to the audio thread.
    std::thread host([&] {
        storeField(engine.settings.filterCutoff, 0.05f);
        engine.applySettings();
    });
    // Joining makes sure the other thread's writes are done before the check.
    host.join();
    EXPECT_EQ(engine.masterFilter(0).b0, before) << "the filter the audio thread runs is not changed under it";
    engine.render(channels, 2, 64);
    EXPECT_NE(engine.masterFilter(0).b0, before) << "the next block takes the new cutoff";
}

TEST(MEventQueue, KeepsOrderAndDropsBeyondCapacity)
{
    MEventQueue queue;
    // i & 0x7f keeps the note byte within 0 to 127, while position holds the full i to check
    // order.
    for (std::size_t i = 0; i < MEventQueue::capacity; ++i)
        ASSERT_TRUE(queue.push({ 0x90, static_cast<uint8_t>(i & 0x7f), 1, static_cast<int32_t>(i) }));
    EXPECT_FALSE(queue.push({ 0x80, 1, 0, 0 }));

    std::vector<MMidiEvent> pending;
    // Reserving capacity beforehand lets takeAll fill the vector without allocating, which the
    // pointer comparison checks.
    pending.reserve(MEventQueue::capacity);
    const auto* storage = pending.data();
    queue.takeAll(pending);
    ASSERT_EQ(pending.size(), MEventQueue::capacity);
    EXPECT_EQ(pending.data(), storage) << "taking events must not reallocate";
    for (std::size_t i = 0; i < pending.size(); ++i)
        ASSERT_EQ(pending[i].position, static_cast<int32_t>(i));
    EXPECT_EQ(queue.size(), 0u);
}

namespace
{
MMidiEvent event(int status, int data1 = 0, int data2 = 0)
{
    // Position 0; updateGroupTriggers is called directly, so no block position is needed.
    return { static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2), 0 };
}

MGroup& addGroup(MInstrument& engine, const char* name, int trigger, int parameter = 0)
{
    MGroup& group = engine.createGroup(name);
    group.record.trigger = trigger;
    // One parameter sets both the trigger channel and the key-switch note, so the same helper
    // serves Channel groups and Note groups.
    group.record.triggerChannel = parameter;
    group.record.keySwitchNote = parameter;
    return group;
}
} // namespace

TEST(GroupTriggers, ChannelTriggerFollowsEveryEventsChannel)
{
    MInstrument engine;
    engine.clearInstrument();
    MGroup& group = addGroup(engine, "Ch1", GroupRecord::Channel, 0);

    engine.updateGroupTriggers(event(0xB1, 1, 64)); // controller on MIDI channel 2
    EXPECT_FALSE(engine.isGroupActive(&group));
    engine.updateGroupTriggers(event(0x90, 60, 100)); // note on MIDI channel 1
    EXPECT_TRUE(engine.isGroupActive(&group));
    EXPECT_EQ(group.record.active, 1);

    // A one-byte system message counts too: its low nibble is taken as the channel.
    group.record.triggerChannel = 8;
    engine.updateGroupTriggers(event(0xF8));
    EXPECT_TRUE(engine.isGroupActive(&group));
    // The low nibble of 0xFA is 10, not 8, so the group leaves.
    engine.updateGroupTriggers(event(0xFA));
    EXPECT_FALSE(engine.isGroupActive(&group));
}

TEST(GroupTriggers, KeySwitchesLeaveOnlyTheMatchingGroups)
{
    MInstrument engine;
    engine.clearInstrument();
    MGroup& first = addGroup(engine, "A", GroupRecord::Note, 24);
    MGroup& second = addGroup(engine, "B", GroupRecord::Note, 25);
    engine.activateGroup(&first);

    engine.updateGroupTriggers(event(0x90, 25, 0)); // velocity 0 still switches
    EXPECT_FALSE(engine.isGroupActive(&first));
    EXPECT_TRUE(engine.isGroupActive(&second));
    // The record's active field follows the active set.
    EXPECT_EQ(first.record.active, 0);

    engine.updateGroupTriggers(event(0x80, 24, 0)); // note-offs change nothing
    EXPECT_TRUE(engine.isGroupActive(&second));
}

TEST(GroupTriggers, GroupOrderDecidesWhatAKeySwitchClears)
{
    {
        MInstrument engine;
        engine.clearInstrument();
        MGroup& keySwitch = addGroup(engine, "KS", GroupRecord::Note, 24);
        MGroup& always = addGroup(engine, "Always", GroupRecord::Always);
        // With the key-switch group first, the Always group after it stays active. With the order
        // swapped below, the key switch clears it until an event that does not match.
        engine.updateGroupTriggers(event(0x90, 24, 100));
        EXPECT_TRUE(engine.isGroupActive(&keySwitch));
        EXPECT_TRUE(engine.isGroupActive(&always));
    }
    {
        MInstrument engine;
        engine.clearInstrument();
        MGroup& always = addGroup(engine, "Always", GroupRecord::Always);
        MGroup& keySwitch = addGroup(engine, "KS", GroupRecord::Note, 24);
        engine.updateGroupTriggers(event(0x90, 24, 100));
        EXPECT_TRUE(engine.isGroupActive(&keySwitch));
        EXPECT_FALSE(engine.isGroupActive(&always));
        engine.updateGroupTriggers(event(0x90, 60, 100));
        EXPECT_TRUE(engine.isGroupActive(&always)) << "the next event brings it back";
    }
}

TEST(GroupTriggers, MutedGroupsLeaveAndManualGroupsStay)
{
    MInstrument engine;
    engine.clearInstrument();
    MGroup& muted = addGroup(engine, "Muted", GroupRecord::Always);
    MGroup& manual = addGroup(engine, "Manual", GroupRecord::Manual);
    engine.activateGroup(&muted);
    engine.activateGroup(&manual);
    // Muting comes after activation, yet the next event still takes the muted group out while
    // leaving the manual group active.
    muted.record.muted = 1;
    engine.updateGroupTriggers(event(0x90, 60, 100));
    EXPECT_FALSE(engine.isGroupActive(&muted));
    EXPECT_TRUE(engine.isGroupActive(&manual));
}
