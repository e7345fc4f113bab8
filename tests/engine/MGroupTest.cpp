/*
 * Tests how a group chooses zones for a key and velocity. zonesAt lists the zones whose ranges
 * hold the note, in the order they were added. pickZone returns one of them according to the
 * round-robin mode and the group's own ranges. nextStackedZone hands them out one per call. Zones
 * are built without sample files, since only their ranges are read.
 */
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Zones without samples are enough for choosing: only their ranges matter.
MZone* addZone(MInstrument& engine, MGroup& group, int lowKey, int highKey, int lowVelocity = 0, int highVelocity = 127)
{
    // The empty path and null arguments make a zone with no sound; only its record ranges are set
    // below.
    auto zone = std::make_unique<MZone>(engine, "", nullptr, 0);
    zone->record.lowKey = lowKey;
    zone->record.highKey = highKey;
    zone->record.lowVelocity = lowVelocity;
    zone->record.highVelocity = highVelocity;
    // The pointer is taken before the move, and the group owns the zone from then on.
    MZone* raw = zone.get();
    group.addZone(std::move(zone));
    return raw;
}
} // namespace

TEST(MGroup, ZoneTableFollowsKeyAndVelocityRanges)
{
    MInstrument engine;
    MGroup& group = engine.createGroup("G");
    MZone* low = addZone(engine, group, 0, 59);
    MZone* soft = addZone(engine, group, 60, 127, 0, 63);
    MZone* loud = addZone(engine, group, 60, 127, 64, 127);
    MZone* wide = addZone(engine, group, 50, 70);

    // Key 55 lies in low (0 to 59) and in wide (50 to 70), and they come back in the order they
    // were added.
    EXPECT_EQ(group.zonesAt(55, 10), (std::vector<MZone*> { low, wide }));
    EXPECT_EQ(group.zonesAt(60, 63), (std::vector<MZone*> { soft, wide }));
    EXPECT_EQ(group.zonesAt(60, 64), (std::vector<MZone*> { loud, wide }));
    // Wide ends at key 70, so only loud holds key 127.
    EXPECT_EQ(group.zonesAt(127, 127), (std::vector<MZone*> { loud }));
    EXPECT_EQ(group.lastAddedZone(), wide);

    group.record.roundRobinMode = GroupRecord::RoundRobin;
    group.record.highKey = 100;
    // The group's own key and velocity ranges are checked before any zone, so a note outside them
    // gets nullptr.
    EXPECT_EQ(group.pickZone(101, 100), nullptr) << "outside the group's own key range";
    group.record.lowVelocity = 20;
    EXPECT_EQ(group.pickZone(60, 19), nullptr) << "outside the group's velocity range";
}

TEST(MGroup, RoundRobinModes)
{
    MInstrument engine;
    MGroup& group = engine.createGroup("G");
    std::vector<MZone*> zones;
    for (int i = 0; i < 3; ++i)
        zones.push_back(addZone(engine, group, 60, 60));

    group.record.roundRobinMode = GroupRecord::RoundRobin;
    std::vector<MZone*> played;
    for (int i = 0; i < 5; ++i)
        played.push_back(group.pickZone(60, 100));
    // The expected picks start at the second zone and then cycle: indexes 1, 2, 0, 1, 2.
    EXPECT_EQ(played, (std::vector<MZone*> { zones[1], zones[2], zones[0], zones[1], zones[2] }));
    EXPECT_EQ(group.pickZone(61, 100), nullptr);

    MGroup& pair = engine.createGroup("Pair");
    MZone* a = addZone(engine, pair, 60, 60);
    MZone* b = addZone(engine, pair, 60, 60);
    pair.record.roundRobinMode = GroupRecord::RandomRobin;
    // With two zones, each random-robin pick must differ from the one before it.
    MZone* previous = pair.pickZone(60, 100);
    for (int i = 0; i < 50; ++i)
    {
        MZone* next = pair.pickZone(60, 100);
        ASSERT_TRUE(next == a || next == b);
        EXPECT_NE(next, previous) << "random robin over two zones alternates";
        previous = next;
    }

    MGroup& single = engine.createGroup("Single");
    MZone* only = addZone(engine, single, 60, 60);
    single.record.roundRobinMode = GroupRecord::RandomRobin;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(single.pickZone(60, 1), only);

    single.record.roundRobinMode = GroupRecord::TotalRandom;
    EXPECT_EQ(single.pickZone(60, 1), only);
}

TEST(MGroup, StackIteratesEveryZoneThenRestarts)
{
    MInstrument engine;
    MGroup& group = engine.createGroup("G");
    MZone* first = addZone(engine, group, 0, 127);
    MZone* second = addZone(engine, group, 60, 72);

    EXPECT_EQ(group.nextStackedZone(64, 90), first);
    EXPECT_EQ(group.nextStackedZone(64, 90), second);
    EXPECT_EQ(group.nextStackedZone(64, 90), nullptr);
    EXPECT_EQ(group.nextStackedZone(64, 90), first) << "the iteration starts again";
    // Key 20 goes on after first, but second only spans 60 to 72, so the walk ends.
    EXPECT_EQ(group.nextStackedZone(20, 90), nullptr) << "a different note from the middle ends it";
    EXPECT_EQ(group.nextStackedZone(20, 90), first);
}

TEST(MGroup, ChoosesAmongTheZonesOfTheVelocityInZoneOrder)
{
    MInstrument engine;
    MGroup& group = engine.createGroup("G");
    MZone* softA = addZone(engine, group, 60, 60, 0, 63);
    addZone(engine, group, 60, 60, 64, 127);
    MZone* all = addZone(engine, group, 0, 127);
    MZone* softB = addZone(engine, group, 55, 65, 0, 63);
    // Ranges beyond 0 to 127 still match within 0 to 127, as the zonesAt(0, 127) check below
    // shows.
    MZone* clamped = addZone(engine, group, -20, 200, 100, 300);
    // Low above high, for keys here and for velocities on the next line, so neither zone ever
    // matches.
    addZone(engine, group, 70, 60);
    addZone(engine, group, 0, 127, 90, 80);

    EXPECT_EQ(group.zonesAt(60, 10), (std::vector<MZone*> { softA, all, softB }));
    EXPECT_EQ(group.zonesAt(0, 127), (std::vector<MZone*> { all, clamped }));
    EXPECT_EQ(group.zonesAt(65, 85), (std::vector<MZone*> { all })) << "inverted ranges hold nothing";

    group.record.roundRobinMode = GroupRecord::RoundRobin;
    std::vector<MZone*> played;
    for (int i = 0; i < 4; ++i)
        played.push_back(group.pickZone(60, 10));
    // Round robin over softA, all and softB starts at the second entry, as in the other test.
    EXPECT_EQ(played, (std::vector<MZone*> { all, softB, softA, all }));

    // A zone added in the middle of a Stack iteration: it goes on by position.
    EXPECT_EQ(group.nextStackedZone(60, 10), softA);
    // The expected zones follow one position kept across calls, counted in the zonesAt list for
    // each call's key and velocity. The zone added here joins the end of that list.
    MZone* late = addZone(engine, group, 60, 60, 10, 10);
    EXPECT_EQ(group.nextStackedZone(60, 10), all);
    EXPECT_EQ(group.nextStackedZone(60, 10), softB);
    EXPECT_EQ(group.nextStackedZone(60, 10), late);
    EXPECT_EQ(group.nextStackedZone(60, 10), nullptr);
    // After the nullptr the walk restarts. Velocity 11 matches softA but not late, whose velocity
    // range is only 10.
    EXPECT_EQ(group.nextStackedZone(60, 11), softA);
    // The (127, 127) list is all, then clamped, so position 1 in it is clamped.
    EXPECT_EQ(group.nextStackedZone(127, 127), clamped) << "a different note goes on from the same position";

    group.removeAllZones();
    // Once the zones are removed, every lookup returns nothing.
    EXPECT_TRUE(group.zonesAt(60, 10).empty());
    EXPECT_EQ(group.pickZone(60, 10), nullptr);
    EXPECT_EQ(group.nextStackedZone(60, 10), nullptr);
}
