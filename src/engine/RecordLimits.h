#pragma once

#include "GroupRecord.h"
#include "InstrumentSettings.h"
#include "RecordField.h"
#include "ZoneRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <type_traits>

// The range each numeric field of the instrument records may hold. Records read
// from a file or a host's chunk are brought into these ranges before the engine
// derives anything from them; the host parameters take their ranges from here.
//
// A field that a host parameter or an editor control writes spans everything
// either of them can store; the others get a physical range wide enough for any
// sensible instrument. Integer codes are absent where the engine already plays
// any value (as a documented fallback); what is listed here would overflow or
// reach an unbounded gain or pitch.

template <typename Record, typename Value>
struct FieldLimit
{
    Value Record::* field;
    Value minimum;
    Value maximum;
};

namespace RecordLimits
{
// Decibel terms: far below hearing at the bottom, never more than a bounded boost.
constexpr float silentDb = -144.0f;
// Envelope times in milliseconds: up to 100 seconds.
constexpr float longestEnvelopeMs = 100000.0f;
// Glide in milliseconds: files may glide longer than a host or a knob can set.
constexpr float longestGlideMs = 10000.0f;

inline constexpr FieldLimit<InstrumentSettings, float> settingsFloats[] {
    { &InstrumentSettings::glideTime, 0.0f, longestGlideMs },
    { &InstrumentSettings::gainDb, -60.0f, 6.0f },
    { &InstrumentSettings::pan, -1.0f, 1.0f },
    // The rate knob maps its travel to 0.02 .. 20.02 Hz; the host reaches down to 0.001.
    { &InstrumentSettings::lfoRate, 0.001f, 20.02f },
    { &InstrumentSettings::lfoDepth, 0.0f, 1.0f },
    { &InstrumentSettings::effectsLevel, 0.0f, 1.0f },
    { &InstrumentSettings::filterCutoff, 0.0f, 1.0f },
    { &InstrumentSettings::distortionDrive, 0.0f, 1.0f },
    { &InstrumentSettings::distortionGain, 0.0f, 1.0f },
    { &InstrumentSettings::distortionMix, 0.0f, 1.0f },
    { &InstrumentSettings::delayTime, 0.0f, 8.0f },
    { &InstrumentSettings::delayFeedback, 0.0f, 1.0f },
    { &InstrumentSettings::delayMix, 0.0f, 1.0f },
    { &InstrumentSettings::chorusFrequency, 0.0f, 1.0f },
    { &InstrumentSettings::chorusMod, 0.0f, 1.0f },
    { &InstrumentSettings::chorusMix, 0.0f, 1.0f },
    { &InstrumentSettings::reverbSize, 0.0f, 1.0f },
    { &InstrumentSettings::reverbDamping, 0.0f, 1.0f },
    { &InstrumentSettings::reverbWidth, 0.0f, 1.0f },
    { &InstrumentSettings::reverbMix, 0.0f, 1.0f },
};

// The velocity gain is curve * |range + floor| + floor dB: within the knobs'
// ranges it stays at or below +30 dB.
inline constexpr FieldLimit<InstrumentSettings, int32_t> settingsIntegers[] {
    { &InstrumentSettings::velocityFloorDb, -60, 0 },
    { &InstrumentSettings::velocityRangeDb, -30, 0 },
};

inline constexpr FieldLimit<GroupRecord, float> groupFloats[] {
    { &GroupRecord::attackScale, 0.0f, 2.0f },
    { &GroupRecord::decayScale, 0.0f, 2.0f },
    { &GroupRecord::sustainScale, 0.0f, 2.0f },
    { &GroupRecord::releaseScale, 0.0f, 2.0f },
    { &GroupRecord::releaseFadeMs, 0.0f, 1000.0f },
    { &GroupRecord::gainDb, -60.0f, 6.0f },
    { &GroupRecord::pan, -1.0f, 1.0f },
    { &GroupRecord::tuneSemitones, -12.0f, 12.0f },
};

inline constexpr FieldLimit<ZoneRecord, float> zoneFloats[] {
    { &ZoneRecord::gainDb, silentDb, 24.0f },
    { &ZoneRecord::pan, -1.0f, 1.0f },
    { &ZoneRecord::delayMs, 0.0f, longestEnvelopeMs },
    { &ZoneRecord::attackMs, 0.0f, longestEnvelopeMs },
    { &ZoneRecord::holdMs, 0.0f, longestEnvelopeMs },
    { &ZoneRecord::decayMs, 0.0f, longestEnvelopeMs },
    // The group's sustain scale moves the level by at most 30 dB and the sum is
    // capped at 0 dB, so every value above +30 dB sounds the same.
    { &ZoneRecord::sustainDb, silentDb, 30.0f },
    { &ZoneRecord::releaseMs, 0.0f, longestEnvelopeMs },
    // Two octaves either way: the span of the shared pitch table.
    { &ZoneRecord::fineTuneCents, -2400.0f, 2400.0f },
};

// The note minus the root key sets the pitch; any byte value is kept.
inline constexpr FieldLimit<ZoneRecord, int32_t> zoneIntegers[] {
    { &ZoneRecord::rootKey, -128, 255 },
};

// The row of a field; a field without a row does not compile where a constant is needed.
// Found by index and returned by value: no pointer into the tables is compared, which
// some compilers cannot evaluate as a constant when sanitizers instrument the code.
template <typename Record, typename Value>
constexpr FieldLimit<Record, Value> of(Value Record::* field)
{
    auto tableFor = []() -> std::span<const FieldLimit<Record, Value>> {
        if constexpr (std::is_same_v<Record, InstrumentSettings> && std::is_same_v<Value, float>)
            return settingsFloats;
        else if constexpr (std::is_same_v<Record, InstrumentSettings> && std::is_same_v<Value, int32_t>)
            return settingsIntegers;
        else if constexpr (std::is_same_v<Record, GroupRecord> && std::is_same_v<Value, float>)
            return groupFloats;
        else if constexpr (std::is_same_v<Record, ZoneRecord> && std::is_same_v<Value, float>)
            return zoneFloats;
        else if constexpr (std::is_same_v<Record, ZoneRecord> && std::is_same_v<Value, int32_t>)
            return zoneIntegers;
        else
            return {};
    };
    const auto table = tableFor();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].field == field)
            return table[i];
    throw std::logic_error("field without a range");
}

// Brings every listed field into its range; a value that is not a finite number
// takes the field's value in a fresh record. Fields already in range keep their
// exact bits.
template <typename Record, typename Value>
void repair(Record& record, const Record& fresh, std::span<const FieldLimit<Record, Value>> rows) noexcept
{
    for (const auto& row : rows)
    {
        Value& field = record.*row.field;
        const Value stored = loadField(field);
        Value value = stored;
        if constexpr (std::is_floating_point_v<Value>)
            if (!std::isfinite(value))
                value = fresh.*row.field;
        value = std::clamp(value, row.minimum, row.maximum);
        if (std::memcmp(&value, &stored, sizeof value) != 0)
            storeField(field, value);
    }
}
} // namespace RecordLimits
