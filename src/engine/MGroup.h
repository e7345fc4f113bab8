#pragma once

#include "engine/GroupRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MInstrument;
class MZone;

// A group of zones with its stored settings and a key/velocity lookup table. The
// record comes first so that it is read and written as one block.
//
// The table keeps, per key, the zones whose key range holds it, in zone order,
// with their velocity ranges as they were at the last rebuild; a lookup takes the
// entries of the key whose range holds the velocity. That gives the same lists as
// a full key-by-velocity grid at a small part of its size and rebuild cost.
class MGroup
{
public:
    GroupRecord record;
    std::string name;

    MGroup(MInstrument& instrument, std::string groupName);
    ~MGroup();

    MGroup(const MGroup&) = delete;
    MGroup& operator=(const MGroup&) = delete;

    // Takes ownership of the zone; false for none.
    bool addZone(std::unique_ptr<MZone> zone);
    void removeAllZones();
    void rebuildZoneTable();
    // Zone for a note when the round-robin mode is not Stack; null for none.
    MZone* pickZone(int key, int velocity);
    // Next zone of the Stack iteration for a note; null ends it (and restarts it).
    MZone* nextStackedZone(int key, int velocity);
    // Re-derives every zone's envelope, gain and pan values.
    void updateZones();

    int zoneCount() const noexcept { return static_cast<int>(zones.size()); }
    MZone* zone(int index) const noexcept;
    MZone* lastAddedZone() const noexcept { return lastAdded; }
    // The table's list for a note, in zone order. Builds a copy: not for the audio thread.
    std::vector<MZone*> zonesAt(int key, int velocity) const;

private:
    struct TableEntry
    {
        MZone* zone;
        int lowVelocity;
        int highVelocity;

        bool holds(int velocity) const noexcept { return velocity >= lowVelocity && velocity <= highVelocity; }
    };

    bool inRange(int key, int velocity) const noexcept;
    // Entries of a key; the key must be within 0..127.
    const TableEntry* keyBegin(int key) const noexcept;
    const TableEntry* keyEnd(int key) const noexcept;
    int countAt(int key, int velocity) const noexcept;
    // Position of the entry after `from` (or the key's first) holding the velocity; keyEnd when none.
    const TableEntry* nextAt(int key, int velocity, const TableEntry* from) const noexcept;

    MInstrument& instrument;
    std::vector<std::unique_ptr<MZone>> zones;
    MZone* lastAdded = nullptr;
    int lastPick = 0;
    int stackIndex = 0;
    // Where the Stack iteration stopped, so that the next step of the same note
    // need not count from the key's first entry again.
    const TableEntry* stackCursor = nullptr;
    int stackKey = -1;
    int stackVelocity = -1;
    std::vector<TableEntry> tableEntries;
    // Entries of key k are [keyStarts[k], keyStarts[k + 1]).
    std::array<uint32_t, 129> keyStarts {};
};
