/*
 * Owns a group's zones and builds a flat lookup table: for each key 0..127, a contiguous run of
 * entries holding a zone and its clamped velocity range, located by prefix sums in keyStarts.
 * pickZone picks one matching entry by round-robin or random order remembered in lastPick.
 * nextStackedZone hands out the matching entries one per call, keeping a cursor into the table.
 * Every add or removal rebuilds the table, which frees the old entries and so resets the stack
 * cursor.
 */
#include "engine/MGroup.h"

#include "engine/MInstrument.h"
#include "engine/MRandom.h"
#include "samples/MZone.h"

#include <algorithm>
#include <utility>

MGroup::MGroup(MInstrument& owner, std::string groupName)
    : record(GroupRecord::makeNew()), name(std::move(groupName)), instrument(owner)
{
}

MGroup::~MGroup()
{
    removeAllZones();
}

bool MGroup::addZone(std::unique_ptr<MZone> zone)
{
    if (zone == nullptr)
        return false;
    // The zone points back at this group before its derived values are computed.
    zone->group = this;
    zone->updateDerived();
    lastAdded = zone.get();
    zones.push_back(std::move(zone));
    // Each add rebuilds the whole table, so adding n zones costs n rebuilds.
    rebuildZoneTable();
    return true;
}

void MGroup::removeAllZones()
{
    // Each zone stops every sounding voice as it goes.
    zones.clear();
    // Otherwise the pointer would refer to a destroyed zone.
    lastAdded = nullptr;
    rebuildZoneTable();
}

void MGroup::rebuildZoneTable()
{
    // Entries move: the Stack iteration finds its place again by counting.
    stackCursor = nullptr;
    // -1 matches no real key or velocity, forcing the next stack step to recount from stackIndex.
    stackKey = stackVelocity = -1;

    struct Covered
    {
        int lowKey, highKey, lowVelocity, highVelocity;
        bool empty() const noexcept { return lowKey > highKey || lowVelocity > highVelocity; }
    };
    const auto covered = [](const MZone& zone) {
        const auto& r = zone.record;
        // Ranges are clipped to 0..127; a zone whose low bound exceeds its high bound in keys or
        // velocities gets no entries.
        return Covered { std::max(0, r.lowKey), std::min(127, r.highKey), std::max(0, r.lowVelocity), std::min(127, r.highVelocity) };
    };

    // Counted first, so that each key's entries follow one another in one block.
    std::array<uint32_t, 129> starts {};
    // Example: zone A on keys 60..61 and zone B on key 61 give starts[61]=1 and starts[62]=2. The
    // prefix sums below then make key 60's entries [0,1) and key 61's entries [1,3).
    for (const auto& zone : zones)
        if (const Covered c = covered(*zone); !c.empty())
            for (int k = c.lowKey; k <= c.highKey; ++k)
                ++starts[static_cast<std::size_t>(k) + 1];
    for (std::size_t k = 1; k < starts.size(); ++k)
        starts[k] += starts[k - 1];

    // After the prefix sums, the last element is the total entry count.
    std::vector<TableEntry> entries(starts.back());
    // fill is a write cursor per key. Zones are walked in order, so each key's entries stay in
    // zone order.
    std::array<uint32_t, 129> fill = starts;
    for (const auto& zone : zones)
        if (const Covered c = covered(*zone); !c.empty())
            for (int k = c.lowKey; k <= c.highKey; ++k)
                entries[fill[static_cast<std::size_t>(k)]++] = TableEntry { zone.get(), c.lowVelocity, c.highVelocity };

    tableEntries = std::move(entries);
    keyStarts = starts;
}

const MGroup::TableEntry* MGroup::keyBegin(int key) const noexcept
{
    // No bounds check; callers keep the key within 0..127 via inRange or masking.
    return tableEntries.data() + keyStarts[static_cast<std::size_t>(key)];
}

const MGroup::TableEntry* MGroup::keyEnd(int key) const noexcept
{
    return tableEntries.data() + keyStarts[static_cast<std::size_t>(key) + 1];
}

const MGroup::TableEntry* MGroup::nextAt(int key, int velocity, const TableEntry* from) const noexcept
{
    const TableEntry* end = keyEnd(key);
    const TableEntry* at = from != nullptr ? from + 1 : keyBegin(key);
    while (at != end && !at->holds(velocity))
        ++at;
    return at;
}

int MGroup::countAt(int key, int velocity) const noexcept
{
    int n = 0;
    for (const TableEntry* at = keyBegin(key); at != keyEnd(key); ++at)
        n += at->holds(velocity) ? 1 : 0;
    return n;
}

std::vector<MZone*> MGroup::zonesAt(int key, int velocity) const
{
    // Masking keeps table indexing in bounds; key 130 becomes 2.
    key &= 127;
    velocity &= 127;
    std::vector<MZone*> list;
    for (const TableEntry* at = nextAt(key, velocity, nullptr); at != keyEnd(key); at = nextAt(key, velocity, at))
        list.push_back(at->zone);
    return list;
}

bool MGroup::inRange(int key, int velocity) const noexcept
{
    // Both the group's stored ranges and the MIDI range 0..127 must hold.
    return key >= loadField(record.lowKey) && key <= loadField(record.highKey)
        && velocity >= loadField(record.lowVelocity) && velocity <= loadField(record.highVelocity)
        && key >= 0 && key < 128 && velocity >= 0 && velocity < 128;
}

MZone* MGroup::pickZone(int key, int velocity)
{
    if (!inRange(key, velocity))
        return nullptr;
    const int n = countAt(key, velocity);
    if (n == 0)
        return nullptr;

    const int mode = loadField(record.roundRobinMode);
    int i = 0;
    if (mode == GroupRecord::RoundRobin)
        i = (lastPick + 1) % n;
    else
        i = MRandom::next() % n;
    // Avoids repeating the last index: with n=2, lastPick=1 and a random 1, the pick becomes 0.
    if (mode == GroupRecord::RandomRobin && n > 1 && i == lastPick)
        i = (i + 1) % n;
    lastPick = i;

    // i is below n, so this walk always lands on a matching entry, never keyEnd.
    const TableEntry* at = nextAt(key, velocity, nullptr);
    for (int skipped = 0; skipped < i; ++skipped)
        at = nextAt(key, velocity, at);
    return at->zone;
}

MZone* MGroup::nextStackedZone(int key, int velocity)
{
    const auto restart = [this] {
        stackIndex = 0;
        stackCursor = nullptr;
        return nullptr;
    };
    // A note out of range, or a negative index, ends the iteration and resets it.
    if (!inRange(key, velocity) || stackIndex < 0)
        return restart();

    const TableEntry* end = keyEnd(key);
    const TableEntry* at = nullptr;
    // The cursor is reused only for the same note since the last rebuild; a rebuild nulls it.
    if (stackIndex > 0 && stackCursor != nullptr && key == stackKey && velocity == stackVelocity)
        at = nextAt(key, velocity, stackCursor);
    else
    {
        // Another note, or the table was rebuilt: the entry at the stack index of this note's list.
        at = nextAt(key, velocity, nullptr);
        for (int skipped = 0; skipped < stackIndex && at != end; ++skipped)
            at = nextAt(key, velocity, at);
    }
    // Past the last match the iteration resets, so the next call starts again at the first
    // matching entry.
    if (at == end)
        return restart();

    ++stackIndex;
    stackCursor = at;
    stackKey = key;
    stackVelocity = velocity;
    return at->zone;
}

void MGroup::updateZones()
{
    for (const auto& zone : zones)
        zone->updateDerived();
}

MZone* MGroup::zone(int index) const noexcept
{
    // Any index outside 0..zoneCount()-1 gives null.
    if (index < 0 || index >= zoneCount())
        return nullptr;
    return zones[static_cast<std::size_t>(index)].get();
}
