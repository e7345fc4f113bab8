#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/RecordField.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The host's state chunk: the loaded instrument's path with its NUL (at most 4096
// bytes), then the state block: the settings record, the group count, the selected
// group's index and one record per group. Records are read and written a 32-bit
// word at a time, as every other thread touches them, so a save never tears a field.
namespace StateChunk
{
constexpr int maximumPathBytes = 4096;
constexpr std::size_t groupCountOffset = sizeof(InstrumentSettings);
constexpr std::size_t selectedGroupOffset = groupCountOffset + sizeof(int32_t);
constexpr std::size_t groupsOffset = selectedGroupOffset + sizeof(int32_t);

// A restore brings back the play settings from interpolation to the reverb; the
// storage pairs before them and the reserved bytes after them come from the file.
constexpr std::size_t restoredFrom = offsetof(InstrumentSettings, interpolation);
constexpr std::size_t restoredTo = offsetof(InstrumentSettings, reserved192);
// Within that span these stay as the instrument defines them.
constexpr std::size_t keptFromInstrument[] {
    offsetof(InstrumentSettings, effectsLevel),
    offsetof(InstrumentSettings, reserved88),
    offsetof(InstrumentSettings, colour),
    offsetof(InstrumentSettings, clipOutput),
};

template <typename Record>
void appendRecord(juce::MemoryBlock& out, const Record& record)
{
    static_assert(sizeof(Record) % 4 == 0);
    std::array<int32_t, sizeof(Record) / 4> words;
    const auto* fields = reinterpret_cast<const int32_t*>(&record);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = loadField(fields[i]);
    out.append(words.data(), sizeof(Record));
}

// Copies from over record one whole 32-bit field at a time, through copy.
template <typename Record, typename Copy>
void copyFields(Record& record, const Record& from, Copy copy)
{
    static_assert(sizeof(Record) % 4 == 0);
    auto* fields = reinterpret_cast<int32_t*>(&record);
    const auto* values = reinterpret_cast<const int32_t*>(&from);
    for (std::size_t i = 0; i < sizeof(Record) / 4; ++i)
        copy(fields[i], values[i]);
}

// from is shared with other threads; record is not.
template <typename Record>
void loadRecord(Record& record, const Record& from)
{
    copyFields(record, from, [](int32_t& field, const int32_t& value) { field = loadField(value); });
}

// record is shared with other threads; from is not.
template <typename Record>
void storeRecord(Record& record, const Record& from)
{
    copyFields(record, from, [](int32_t& field, const int32_t& value) { storeField(field, value); });
}

// Whether a restore brings back the settings word at this offset.
constexpr bool isRestoredSetting(std::size_t offset) noexcept
{
    if (offset < restoredFrom || offset >= restoredTo || offset % 4 != 0)
        return false;
    for (const auto k : keptFromInstrument)
        if (k == offset)
            return false;
    return true;
}

// Copies the restored words of a saved settings record (at least its size in bytes)
// over settings.
inline void copyRestoredSettings(InstrumentSettings& settings, const unsigned char* saved)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&settings);
    for (std::size_t offset = restoredFrom; offset < restoredTo; offset += 4)
        if (isRestoredSetting(offset))
            std::memcpy(bytes + offset, saved + offset, 4);
}
} // namespace StateChunk
