#pragma once

#include "engine/GroupRecord.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class MInstrument;
class MZone;

// A group of zones with its stored settings and a key/velocity lookup table. The
// record comes first so that it is read and written as one block.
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
    const std::vector<MZone*>& zonesAt(int key, int velocity) const noexcept;

private:
    bool inRange(int key, int velocity) const noexcept;

    MInstrument& instrument;
    std::vector<std::unique_ptr<MZone>> zones;
    MZone* lastAdded = nullptr;
    int lastPick = 0;
    int stackIndex = 0;
    std::array<std::array<std::vector<MZone*>, 128>, 128> zoneTable;
};
