#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/ZoneRecord.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <span>

// The JSON form of the instrument records, shared by the kx17 commands that print
// or build instruments. Each record has one table naming its fields by their C++
// member names, with offset and type. Reserved bytes have no entry: they are left
// as they are when a JSON object is applied, and are not printed.
namespace kx17::RecordJson
{
enum class FieldType { int32, uint32, float32, uint64 };

struct Field
{
    const char* name;
    std::size_t offset;
    FieldType type;
    // The other field of an in-effect/stored settings pair: a value given under
    // either name is written to both.
    const char* pairedWith = nullptr;
};

std::span<const Field> settingsFields();
std::span<const Field> groupFields();
std::span<const Field> zoneFields();

// An object with one property per table entry, in table order. Floats come out
// as the shortest decimal that reads back as the same float (0.7, not
// 0.699999988...); a uint64 above the int64 range comes out as a decimal string.
juce::var toVar(const InstrumentSettings& settings);
juce::var toVar(const GroupRecord& record);
juce::var toVar(const ZoneRecord& record);

// Writes the fields that the object names onto the record and leaves the others.
// Fails, leaving the record unchanged, when the value is not an object, names a
// field the record does not have, or gives a value of the wrong JSON type or out
// of the field's range. The message is one line and names the field.
juce::Result apply(const juce::var& object, InstrumentSettings& settings);
juce::Result apply(const juce::var& object, GroupRecord& record);
juce::Result apply(const juce::var& object, ZoneRecord& record);
} // namespace kx17::RecordJson
