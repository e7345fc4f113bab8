/*
 * Keeps a restore's settings and group records in fixed shared storage until the engine takes
 * them. hold sanitizes the saved words laid over a base record, keeps the first groups, and only
 * then publishes a new ticket with a release store. writeInto, keepLiveChanges and release act
 * only while their ticket is still the held one, so a superseded restore cannot alter a newer one.
 * writeInto and writeIntoChunk put the held values into a state block, keepLiveChanges folds in
 * what moved live after hold, and group and heldWord let parameters reach held fields directly.
 */
#include "RestoredValues.h"

#include "plugin/StateChunk.h"

#include <algorithm>
#include <cstring>

// A block shorter than one settings record returns before anything is touched, so an earlier
// restore stays held.
int RestoredValues::hold(const juce::MemoryBlock& stateBlock, const InstrumentSettings& base) noexcept
{
    if (stateBlock.getSize() < sizeof(InstrumentSettings))
        return noTicket;
    // What the engine will make of the block: the restored words over what it has,
    // brought within range.
    const auto* saved = static_cast<const unsigned char*>(stateBlock.getData());
    InstrumentSettings restored;
    StateChunk::loadRecord(restored, base);
    StateChunk::copyRestoredSettings(restored, saved);
    restored.sanitize();
    // Stored word by word because other threads may be reading the held settings meanwhile.
    StateChunk::storeRecord(settings, restored);
    InstrumentSettings live;
    StateChunk::loadRecord(live, base);
    // The snapshot keepLiveChanges compares against to tell which live words moved after this
    // hold.
    StateChunk::storeRecord(liveWhenHeld, live);

    int32_t savedGroups = 0;
    if (stateBlock.getSize() >= StateChunk::groupsOffset)
        std::memcpy(&savedGroups, saved + StateChunk::groupCountOffset, sizeof savedGroups);
    const auto groupsFit = [&](int32_t count) {
        return count >= 0 && (stateBlock.getSize() - StateChunk::groupsOffset) / sizeof(GroupRecord) >= static_cast<std::size_t>(count);
    };
    // A missing, negative or non-fitting count holds no groups; otherwise at most ten are held. A
    // block announcing 12 groups with room for 12 holds the first 10, while restoredGroupCount
    // keeps 12 so writeHeld only uses held groups for a 12-group block.
    const int count = savedGroups > 0 && groupsFit(savedGroups) ? std::min<int>(savedGroups, automatedGroupCount) : 0;
    for (int i = 0; i < count; ++i)
    {
        GroupRecord record;
        std::memcpy(&record, saved + StateChunk::groupsOffset + static_cast<std::size_t>(i) * sizeof(GroupRecord), sizeof record);
        record.sanitize();
        StateChunk::storeRecord(groups[static_cast<std::size_t>(i)], record);
    }
    groupCount.store(count, std::memory_order_relaxed);
    restoredGroupCount.store(savedGroups, std::memory_order_relaxed);

    // Tickets count up from 1; if the counter wraps onto noTicket the next value is taken, so a
    // published ticket is never 0.
    int ticket = lastTicket.fetch_add(1, std::memory_order_relaxed) + 1;
    if (ticket == noTicket)
        ticket = lastTicket.fetch_add(1, std::memory_order_relaxed) + 1;
    // Published after every record is stored, so a thread that acquires this ticket sees this
    // restore's values.
    held.store(ticket, std::memory_order_release);
    return ticket;
}

bool RestoredValues::writeInto(int ticket, juce::MemoryBlock& stateBlock) const noexcept
{
    if (ticket == noTicket || held.load(std::memory_order_acquire) != ticket)
        return false;
    writeHeld(static_cast<unsigned char*>(stateBlock.getData()), stateBlock.getSize());
    return true;
}

void RestoredValues::writeIntoChunk(juce::MemoryBlock& chunk) const noexcept
{
    if (!isHeld())
        return;
    auto* bytes = static_cast<unsigned char*>(chunk.getData());
    // The path ends at the first NUL; a chunk with none has no state block and is left alone.
    auto* nul = static_cast<unsigned char*>(std::memchr(bytes, 0, chunk.getSize()));
    if (nul == nullptr)
        return;
    // Only a whole state block: a damaged one that was restored is saved as it came.
    const auto size = chunk.getSize() - static_cast<std::size_t>(nul + 1 - bytes);
    int32_t count = -1;
    if (size >= StateChunk::groupsOffset)
        std::memcpy(&count, nul + 1 + StateChunk::groupCountOffset, sizeof count);
    // For example, a count of 3 needs exactly groupsOffset plus three records; one byte more or
    // fewer and the block keeps its saved bytes.
    if (count >= 0 && size == StateChunk::groupsOffset + static_cast<std::size_t>(count) * sizeof(GroupRecord))
        writeHeld(nul + 1, size);
}

void RestoredValues::writeHeld(unsigned char* bytes, std::size_t size) const noexcept
{
    // Every record written goes through sanitize(), as the engine will take it: a
    // damaged block comes out whole and in range.
    if (size < sizeof(InstrumentSettings))
        return;
    InstrumentSettings restored;
    std::memcpy(&restored, bytes, sizeof restored);
    auto* restoredWords = reinterpret_cast<int32_t*>(&restored);
    const auto* heldWords = reinterpret_cast<const int32_t*>(&settings);
    // Only the words a restore brings take held values; every other word keeps the block's own.
    for (std::size_t offset = 0; offset < sizeof(InstrumentSettings); offset += 4)
        if (StateChunk::isRestoredSetting(offset))
            restoredWords[offset / 4] = loadField(heldWords[offset / 4]);
    restored.sanitize();
    std::memcpy(bytes, &restored, sizeof restored);

    int32_t blockGroups = -1;
    if (size >= StateChunk::groupsOffset)
        std::memcpy(&blockGroups, bytes + StateChunk::groupCountOffset, sizeof blockGroups);
    // The held records replace the block's only when the block has as many groups as the restore
    // brought; otherwise each record is the block's own, sanitized.
    const bool heldApply = blockGroups == restoredGroupCount.load(std::memory_order_relaxed);
    const int count = groupCount.load(std::memory_order_relaxed);
    for (int i = 0; i < blockGroups; ++i)
    {
        const auto at = StateChunk::groupsOffset + static_cast<std::size_t>(i) * sizeof(GroupRecord);
        // A truncated trailing record ends the loop and stays as it is.
        if (size < at + sizeof(GroupRecord))
            break;
        GroupRecord record;
        if (heldApply && i < count)
            StateChunk::loadRecord(record, groups[static_cast<std::size_t>(i)]);
        else
        {
            std::memcpy(&record, bytes + at, sizeof record);
            record.sanitize();
        }
        std::memcpy(bytes + at, &record, sizeof record);
    }
}

void RestoredValues::keepLiveChanges(int ticket, const InstrumentSettings& live) noexcept
{
    if (ticket == noTicket || held.load(std::memory_order_acquire) != ticket)
        return;
    auto* heldWords = reinterpret_cast<int32_t*>(&settings);
    const auto* before = reinterpret_cast<const int32_t*>(&liveWhenHeld);
    const auto* now = reinterpret_cast<const int32_t*>(&live);
    for (std::size_t offset = 0; offset < sizeof(InstrumentSettings); offset += 4)
        if (StateChunk::isRestoredSetting(offset))
        {
            const auto word = offset / 4;
            // A word counts as a live change only if it differs from its value at hold. If a
            // controller took a word from 5 to 7, the held copy becomes 7; an untouched word keeps
            // the restored value.
            if (const int32_t value = loadField(now[word]); value != loadField(before[word]))
                storeField(heldWords[word], value);
        }
}

void RestoredValues::release(int ticket) noexcept
{
    // Clears held only if it still equals ticket, so releasing a superseded ticket leaves the
    // newer restore held.
    if (ticket != noTicket)
        held.compare_exchange_strong(ticket, noTicket, std::memory_order_acq_rel);
}

GroupRecord* RestoredValues::group(int index) noexcept
{
    if (!isHeld() || index < 0 || index >= groupCount.load(std::memory_order_relaxed))
        return nullptr;
    return &groups[static_cast<std::size_t>(index)];
}

void* RestoredValues::heldWord(std::ptrdiff_t offset) noexcept
{
    // offset is measured from the start of the live record; anything outside the restored span,
    // unaligned or kept from the instrument gives null.
    if (offset < 0 || !StateChunk::isRestoredSetting(static_cast<std::size_t>(offset)))
        return nullptr;
    return reinterpret_cast<unsigned char*>(&settings) + offset;
}
