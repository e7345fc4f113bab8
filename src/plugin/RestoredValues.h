#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "plugin/ParameterTree.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The settings and group values a restore brings, held from the moment the host
// hands them over until the engine takes them at the end of the load they wait
// for. Meanwhile the host parameters read and write these, so the host sees the
// restore when its call returns, and what the host, the window or MIDI changes
// afterwards is what the load ends with. Fixed storage, read and written a field at a time (RecordField.h):
// any thread, the audio thread included, may touch a held value.
class RestoredValues
{
public:
    // Holds the restored words of a state block (at least a settings record) over
    // base, and the records of its first groups; returns the ticket that takes or
    // lets go of exactly this restore (noTicket for a block without settings, which
    // holds nothing). Not for the audio thread.
    int hold(const juce::MemoryBlock& stateBlock, const InstrumentSettings& base) noexcept;
    // Writes the held values over stateBlock's, when ticket is still the one held.
    bool writeInto(int ticket, juce::MemoryBlock& stateBlock) const noexcept;
    // Writes whatever is held over the state block of a chunk (after its path) when
    // the block is whole, so that a save while a restore waits returns what it will bring.
    void writeIntoChunk(juce::MemoryBlock& chunk) const noexcept;
    // Keeps the settings that moved in the live record since the restore was held
    // (MIDI controllers, the window): they came after the restore. Call it while
    // live still holds the instrument that played meanwhile, with no block running.
    void keepLiveChanges(int ticket, const InstrumentSettings& live) noexcept;
    // Lets go of the values of ticket, unless a newer restore holds its own.
    void release(int ticket) noexcept;
    // Lets go of whatever is held: a load without a restore replaces the instrument.
    void releaseAll() noexcept { held.store(noTicket, std::memory_order_release); }
    static constexpr int noTicket = 0;

    // The held copy of a field of the live settings record, or null when a restore
    // does not bring that field back.
    template <typename Field>
    Field* heldField(Field* liveField, InstrumentSettings& live) noexcept
    {
        return static_cast<Field*>(heldWord(reinterpret_cast<unsigned char*>(liveField) - reinterpret_cast<unsigned char*>(&live)));
    }
    bool isHeld() const noexcept { return held.load(std::memory_order_acquire) != noTicket; }
    // The held record of a group, while one is held for it.
    GroupRecord* group(int index) noexcept;

private:
    void writeHeld(unsigned char* stateBlock, std::size_t size) const noexcept;
    void* heldWord(std::ptrdiff_t offset) noexcept;

    std::atomic<int> held { noTicket };
    std::atomic<int> lastTicket { 0 };
    // The groups held, and how many the restore brings: its records only apply to
    // an instrument of that many.
    std::atomic<int> groupCount { 0 };
    std::atomic<int32_t> restoredGroupCount { 0 };
    InstrumentSettings settings;
    // The live record's words when the restore was held.
    InstrumentSettings liveWhenHeld;
    std::array<GroupRecord, automatedGroupCount> groups {};
};
