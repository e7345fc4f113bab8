#include "MInstrument.h"

#include "OSEDelegate.h"

#include <algorithm>
#include <atomic>
#include <cmath>

MInstrument::MInstrument()
    : settings(InstrumentSettings::makeNew())
{
    pendingEvents.reserve(MEventQueue::capacity);
    activateGroup(&createGroup("Default Group"));
    selectGroup(0);
}

MInstrument::~MInstrument()
{
    setBusy(true);
}

void MInstrument::pushMidiEvent(int type, int channel, int data1, int data2, int position)
{
    MMidiEvent event;
    event.status = static_cast<uint8_t>((type & 0xF0) | (channel & 0x0F));
    event.data1 = static_cast<uint8_t>(data1);
    event.data2 = static_cast<uint8_t>(data2);
    event.position = position;
    events.push(event);
}

void MInstrument::render(float* const* channels, int numChannels, int numSamples)
{
    for (int c = 0; c < numChannels; ++c)
        std::fill_n(channels[c], numSamples, 0.0f);

    if (isBusy())
        return;

    events.takeAll(pendingEvents);
    pendingEvents.clear();
}

void MInstrument::setSampleRate(float rate)
{
    sampleRate = rate;
}

void MInstrument::setTempo(float bpm, int newBeatUnit)
{
    if (std::abs(bpm - tempoBpm) <= 0.1f && newBeatUnit == tempoBeatUnit)
        return;
    tempoBpm = bpm;
    tempoBeatUnit = newBeatUnit;
}

void MInstrument::setBusy(bool isBusy) noexcept
{
    std::atomic_ref<bool>(busy).store(isBusy, std::memory_order_release);
}

bool MInstrument::isBusy() const noexcept
{
    return std::atomic_ref<bool>(const_cast<bool&>(busy)).load(std::memory_order_acquire);
}

void MInstrument::releaseActiveVoices()
{
    // No voices exist before the voice pool is built; nothing sounds.
}

MGroup& MInstrument::createGroup(const std::string& groupName)
{
    groups.push_back(std::make_unique<MGroup>(groupName));
    selected = groups.back().get();
    return *groups.back();
}

void MInstrument::activateGroup(MGroup* group)
{
    if (group == nullptr || isGroupActive(group))
        return;
    activeGroups.push_back(group);
    storeField(group->record.active, 1);
    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

bool MInstrument::isGroupActive(const MGroup* group) const
{
    return std::find(activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

MGroup* MInstrument::group(int index) const noexcept
{
    if (index < 0 || index >= groupCount())
        return nullptr;
    return groups[static_cast<std::size_t>(index)].get();
}

void MInstrument::selectGroup(int index) noexcept
{
    selected = group(index);
}

int MInstrument::selectedGroupIndex() const noexcept
{
    for (int i = 0; i < groupCount(); ++i)
        if (groups[static_cast<std::size_t>(i)].get() == selected)
            return i;
    return -1;
}
