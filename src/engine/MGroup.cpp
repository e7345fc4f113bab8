#include "engine/MGroup.h"

#include "engine/MInstrument.h"
#include "engine/MRandom.h"
#include "engine/MZone.h"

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
    zone->group = this;
    zone->updateDerived();
    lastAdded = zone.get();
    zones.push_back(std::move(zone));
    rebuildZoneTable();
    return true;
}

void MGroup::removeAllZones()
{
    // Each zone stops every sounding voice as it goes.
    zones.clear();
    lastAdded = nullptr;
    rebuildZoneTable();
}

void MGroup::rebuildZoneTable()
{
    for (auto& row : zoneTable)
        for (auto& entry : row)
            entry.clear();
    for (const auto& zone : zones)
    {
        const auto& r = zone->record;
        for (int k = std::max(0, r.lowKey); k <= std::min(127, r.highKey); ++k)
            for (int v = std::max(0, r.lowVelocity); v <= std::min(127, r.highVelocity); ++v)
                zoneTable[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)].push_back(zone.get());
    }
}

const std::vector<MZone*>& MGroup::zonesAt(int key, int velocity) const noexcept
{
    return zoneTable[static_cast<std::size_t>(key & 127)][static_cast<std::size_t>(velocity & 127)];
}

bool MGroup::inRange(int key, int velocity) const noexcept
{
    return key >= loadField(record.lowKey) && key <= loadField(record.highKey)
        && velocity >= loadField(record.lowVelocity) && velocity <= loadField(record.highVelocity)
        && key >= 0 && key < 128 && velocity >= 0 && velocity < 128;
}

MZone* MGroup::pickZone(int key, int velocity)
{
    if (!inRange(key, velocity))
        return nullptr;
    const auto& candidates = zonesAt(key, velocity);
    const int n = static_cast<int>(candidates.size());
    if (n == 0)
        return nullptr;

    const int mode = loadField(record.roundRobinMode);
    int i = 0;
    if (mode == GroupRecord::RoundRobin)
        i = (lastPick + 1) % n;
    else
        i = MRandom::next() % n;
    if (mode == GroupRecord::RandomRobin && n > 1 && i == lastPick)
        i = (i + 1) % n;
    lastPick = i;
    return candidates[static_cast<std::size_t>(i)];
}

MZone* MGroup::nextStackedZone(int key, int velocity)
{
    if (!inRange(key, velocity))
    {
        stackIndex = 0;
        return nullptr;
    }
    const auto& candidates = zonesAt(key, velocity);
    if (stackIndex < 0 || stackIndex >= static_cast<int>(candidates.size()))
    {
        stackIndex = 0;
        return nullptr;
    }
    return candidates[static_cast<std::size_t>(stackIndex++)];
}

void MGroup::updateZones()
{
    for (const auto& zone : zones)
        zone->updateDerived();
}

MZone* MGroup::zone(int index) const noexcept
{
    if (index < 0 || index >= zoneCount())
        return nullptr;
    return zones[static_cast<std::size_t>(index)].get();
}
