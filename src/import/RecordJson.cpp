/*
 * Converts the three engine records to JSON objects and back using the field tables. Each Field
 * gives a name, byte offset and FieldType, so toVar and apply work on the record's raw bytes
 * without naming members. Reading copies each field's bytes out as a 64-bit pattern and converts
 * it by type. Applying first converts every property to such a pattern, then checks paired
 * settings for agreement, and only then writes, so a failing object changes nothing.
 */
#include "import/RecordJson.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace kx17::RecordJson
{
namespace
{
// Maps a member's C++ type to its FieldType at compile time; the static_assert stops the build if
// a table names a member of any other type.
template <typename T>
constexpr FieldType typeOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return FieldType::int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return FieldType::uint32;
    else if constexpr (std::is_same_v<T, float>)
        return FieldType::float32;
    else
    {
        static_assert(std::is_same_v<T, uint64_t>, "a record field of a type the JSON form does not know");
        return FieldType::uint64;
    }
}

// The type is taken from the member itself, so a table entry cannot disagree with it.
#define KX17_FIELD(Record, member) \
    Field { #member, offsetof(Record, member), typeOf<decltype(Record::member)>() }
// Like KX17_FIELD, plus the name of the partner field that applyImpl also writes.
#define KX17_PAIRED_FIELD(Record, member, partner) \
    Field { #member, offsetof(Record, member), typeOf<decltype(Record::member)>(), #partner }

// Each pair is listed in both directions, so whichever name the JSON uses, findField can locate
// the partner through pairedWith.
const std::array settingsTable {
    KX17_PAIRED_FIELD(InstrumentSettings, preloadFrames, preloadSetting),
    KX17_PAIRED_FIELD(InstrumentSettings, preloadSetting, preloadFrames),
    KX17_PAIRED_FIELD(InstrumentSettings, sixteenBitSamples, sixteenBitSetting),
    KX17_PAIRED_FIELD(InstrumentSettings, sixteenBitSetting, sixteenBitSamples),
    KX17_PAIRED_FIELD(InstrumentSettings, streaming, streamingSetting),
    KX17_PAIRED_FIELD(InstrumentSettings, streamingSetting, streaming),
    KX17_PAIRED_FIELD(InstrumentSettings, voiceCount, voiceCountSetting),
    KX17_PAIRED_FIELD(InstrumentSettings, voiceCountSetting, voiceCount),
    KX17_FIELD(InstrumentSettings, interpolation),
    KX17_FIELD(InstrumentSettings, velocityCurve),
    KX17_FIELD(InstrumentSettings, polyMode),
    KX17_FIELD(InstrumentSettings, glideTime),
    KX17_FIELD(InstrumentSettings, gainDb),
    KX17_FIELD(InstrumentSettings, pan),
    KX17_FIELD(InstrumentSettings, lfoShape),
    KX17_FIELD(InstrumentSettings, lfoTarget),
    KX17_FIELD(InstrumentSettings, lfoDepthSource),
    KX17_FIELD(InstrumentSettings, lfoRate),
    KX17_FIELD(InstrumentSettings, lfoDepth),
    KX17_FIELD(InstrumentSettings, effectsLevel),
    KX17_FIELD(InstrumentSettings, velocityFloorDb),
    KX17_FIELD(InstrumentSettings, velocityRangeDb),
    KX17_FIELD(InstrumentSettings, filterType),
    KX17_FIELD(InstrumentSettings, filterCutoff),
    KX17_FIELD(InstrumentSettings, colour),
    KX17_FIELD(InstrumentSettings, clipOutput),
    KX17_FIELD(InstrumentSettings, distortionEnable),
    KX17_FIELD(InstrumentSettings, distortionDrive),
    KX17_FIELD(InstrumentSettings, distortionGain),
    KX17_FIELD(InstrumentSettings, distortionMix),
    KX17_FIELD(InstrumentSettings, fixedVelocity),
    KX17_FIELD(InstrumentSettings, irEnable),
    KX17_FIELD(InstrumentSettings, delaySyncRight),
    KX17_FIELD(InstrumentSettings, delayEnable),
    KX17_FIELD(InstrumentSettings, delayTime),
    KX17_FIELD(InstrumentSettings, delaySyncLeft),
    KX17_FIELD(InstrumentSettings, delayFeedback),
    KX17_FIELD(InstrumentSettings, delayMix),
    KX17_FIELD(InstrumentSettings, chorusEnable),
    KX17_FIELD(InstrumentSettings, chorusFrequency),
    KX17_FIELD(InstrumentSettings, chorusMod),
    KX17_FIELD(InstrumentSettings, chorusMix),
    KX17_FIELD(InstrumentSettings, reverbEnable),
    KX17_FIELD(InstrumentSettings, reverbSize),
    KX17_FIELD(InstrumentSettings, reverbDamping),
    KX17_FIELD(InstrumentSettings, reverbWidth),
    KX17_FIELD(InstrumentSettings, reverbMix),
};

const std::array groupTable {
    KX17_FIELD(GroupRecord, trigger),
    KX17_FIELD(GroupRecord, triggerChannel),
    KX17_FIELD(GroupRecord, keySwitchNote),
    KX17_FIELD(GroupRecord, triggerController),
    KX17_FIELD(GroupRecord, controllerLow),
    KX17_FIELD(GroupRecord, controllerHigh),
    KX17_FIELD(GroupRecord, triggerProgram),
    KX17_FIELD(GroupRecord, roundRobinMode),
    KX17_FIELD(GroupRecord, attackScale),
    KX17_FIELD(GroupRecord, decayScale),
    KX17_FIELD(GroupRecord, sustainScale),
    KX17_FIELD(GroupRecord, releaseScale),
    KX17_FIELD(GroupRecord, lowKey),
    KX17_FIELD(GroupRecord, highKey),
    KX17_FIELD(GroupRecord, highVelocity),
    KX17_FIELD(GroupRecord, lowVelocity),
    KX17_FIELD(GroupRecord, releaseTrigger),
    KX17_FIELD(GroupRecord, releaseFadeMs),
    KX17_FIELD(GroupRecord, gainDb),
    KX17_FIELD(GroupRecord, muted),
    KX17_FIELD(GroupRecord, outputPair),
    KX17_FIELD(GroupRecord, pan),
    KX17_FIELD(GroupRecord, active),
    KX17_FIELD(GroupRecord, tuneSemitones),
};

const std::array zoneTable {
    KX17_FIELD(ZoneRecord, rootKey),
    KX17_FIELD(ZoneRecord, lowKey),
    KX17_FIELD(ZoneRecord, highKey),
    KX17_FIELD(ZoneRecord, highVelocity),
    KX17_FIELD(ZoneRecord, lowVelocity),
    KX17_FIELD(ZoneRecord, loopMode),
    KX17_FIELD(ZoneRecord, startFrame),
    KX17_FIELD(ZoneRecord, endFrame),
    KX17_FIELD(ZoneRecord, loopStartFrame),
    KX17_FIELD(ZoneRecord, loopEndFrame),
    KX17_FIELD(ZoneRecord, gainDb),
    KX17_FIELD(ZoneRecord, pan),
    KX17_FIELD(ZoneRecord, attackMs),
    KX17_FIELD(ZoneRecord, decayMs),
    KX17_FIELD(ZoneRecord, sustainDb),
    KX17_FIELD(ZoneRecord, releaseMs),
    KX17_FIELD(ZoneRecord, fineTuneCents),
    KX17_FIELD(ZoneRecord, fixedPitch),
    KX17_FIELD(ZoneRecord, ignoreVelocity),
    KX17_FIELD(ZoneRecord, chokeGroup),
    KX17_FIELD(ZoneRecord, delayMs),
    KX17_FIELD(ZoneRecord, flags),
    KX17_FIELD(ZoneRecord, holdMs),
};

#undef KX17_FIELD
#undef KX17_PAIRED_FIELD

// Only uint64 fields are 8 bytes; int32, uint32 and float32 are 4.
std::size_t sizeOf(FieldType type)
{
    return type == FieldType::uint64 ? 8 : 4;
}

// A field's value as raw bits, wide enough for every type.
using FieldBits = uint64_t;

// Copies exactly sizeOf bytes into the start of a zeroed 64-bit value; writeBits copies the same
// count back, so neighbouring fields are never touched.
FieldBits readBits(const std::byte* record, const Field& field)
{
    FieldBits bits = 0;
    std::memcpy(&bits, record + field.offset, sizeOf(field.type));
    return bits;
}

void writeBits(std::byte* record, const Field& field, FieldBits bits)
{
    std::memcpy(record + field.offset, &bits, sizeOf(field.type));
}

juce::var floatToVar(float value)
{
    // The shortest text that reads back as this float, held as the double it names.
    std::array<char, 32> text {};
    // Without a precision argument, to_chars gives the shortest text that round-trips the float,
    // well under 32 characters. Read as a double, 0.1f becomes 0.1 instead of 0.100000001490116.
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    // Preset to the widened float, so if parsing ever fails the plain conversion is returned.
    double shortest = value;
    std::from_chars(text.data(), written.ptr, shortest);
    return shortest;
}

juce::var fieldToVar(const std::byte* record, const Field& field)
{
    const auto bits = readBits(record, field);
    switch (field.type)
    {
        case FieldType::int32:
            return static_cast<int>(static_cast<int32_t>(bits));
        case FieldType::uint32:
            // Through int64, since values above 2147483647 do not fit juce::var's int.
            return static_cast<juce::int64>(static_cast<uint32_t>(bits));
        case FieldType::float32:
        {
            float value;
            const auto low = static_cast<uint32_t>(bits);
            std::memcpy(&value, &low, sizeof value);
            return floatToVar(value);
        }
        case FieldType::uint64:
            // Up to 9223372036854775807 the value is a JSON number; above it, e.g.
            // 18446744073709551615, a decimal string that varToBits parses back.
            if (bits <= static_cast<uint64_t>(std::numeric_limits<juce::int64>::max()))
                return static_cast<juce::int64>(bits);
            return juce::String(bits);
    }
    return {};
}

juce::var toVarImpl(const std::byte* record, std::span<const Field> table)
{
    // The var takes ownership of the reference-counted object.
    auto* object = new juce::DynamicObject();
    for (const auto& field : table)
        object->setProperty(field.name, fieldToVar(record, field));
    return juce::var(object);
}

const char* typeDescription(FieldType type)
{
    switch (type)
    {
        case FieldType::int32: return "a whole number from -2147483648 to 2147483647";
        case FieldType::uint32: return "a whole number from 0 to 4294967295";
        case FieldType::float32: return "a number";
        case FieldType::uint64: return "a whole number from 0 up";
    }
    return "";
}

bool isNumber(const juce::var& value)
{
    // Booleans, strings, arrays and objects do not count, so true is refused for a float field.
    return value.isInt() || value.isInt64() || value.isDouble();
}

// JSON has one kind of number: 3 and 3.0 are both whole.
std::optional<juce::int64> wholeNumber(const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    if (value.isDouble())
    {
        const double d = value;
        // Finite, integral and within [-2^63, 2^63), so the cast is defined: 3.0 gives 3, while
        // 3.5 and 1e19 give nothing.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -0x1p63 && d < 0x1p63)
            return static_cast<juce::int64>(d);
    }
    return std::nullopt;
}

std::optional<FieldBits> varToBits(const juce::var& value, FieldType type)
{
    switch (type)
    {
        case FieldType::int32:
        {
            const auto whole = wholeNumber(value);
            // E.g. 2147483648 is refused; -1 is accepted and stored as the bits 0xffffffff.
            if (! whole || *whole < std::numeric_limits<int32_t>::min() || *whole > std::numeric_limits<int32_t>::max())
                return std::nullopt;
            return static_cast<uint32_t>(static_cast<int32_t>(*whole));
        }
        case FieldType::uint32:
        {
            const auto whole = wholeNumber(value);
            // -1 is refused; 4294967295 is the largest value accepted.
            if (! whole || *whole < 0 || *whole > std::numeric_limits<uint32_t>::max())
                return std::nullopt;
            return static_cast<uint32_t>(*whole);
        }
        case FieldType::float32:
        {
            if (! isNumber(value))
                return std::nullopt;
            const double d = value;
            // A finite value beyond float's range, e.g. 1e39, is refused rather than becoming
            // infinity; smaller values round to the nearest float.
            if (! std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max())
                return std::nullopt;
            const float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            return bits;
        }
        case FieldType::uint64:
        {
            // Values above the int64 range travel as decimal strings (see toVar).
            if (value.isString())
            {
                const auto text = value.toString().toStdString();
                uint64_t parsed = 0;
                // from_chars takes digits only, so "-1", "+5", " 7" and "" are refused. An
                // out-of-range value sets error, and "12x" leaves end short of the text's end.
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
                if (text.empty() || error != std::errc() || end != text.data() + text.size())
                    return std::nullopt;
                return parsed;
            }
            // As a number, only 0 to 2^63-1 can arrive, because wholeNumber refuses larger
            // doubles; bigger values must come as strings.
            const auto whole = wholeNumber(value);
            if (! whole || *whole < 0)
                return std::nullopt;
            return static_cast<uint64_t>(*whole);
        }
    }
    return std::nullopt;
}

// Exact, case-sensitive match on the C++ member name, by linear search.
const Field* findField(std::span<const Field> table, const juce::String& name)
{
    for (const auto& field : table)
        if (name == field.name)
            return &field;
    return nullptr;
}

juce::Result applyImpl(const juce::var& object, std::byte* record, std::span<const Field> table)
{
    auto* dynamicObject = object.getDynamicObject();
    if (dynamicObject == nullptr || object.isArray())
        return juce::Result::fail("must be an object of field names and values");

    // Convert everything first so that a bad field leaves the record untouched.
    struct Assignment { const Field* field; FieldBits bits; };
    std::vector<Assignment> assignments;
    // Conversion stops at the first unknown or ill-typed property in the object's property order;
    // the message shows the offending value as JSON.
    for (const auto& property : dynamicObject->getProperties())
    {
        const auto name = property.name.toString();
        const auto* field = findField(table, name);
        if (field == nullptr)
            return juce::Result::fail("unknown field \"" + name + "\"");
        const auto bits = varToBits(property.value, field->type);
        if (! bits)
            return juce::Result::fail("field \"" + name + "\" must be " + typeDescription(field->type)
                                      + ", not " + juce::JSON::toString(property.value, true));
        assignments.push_back({ field, *bits });
    }

    // Fails only when both halves of a pair are given with different bits. Requiring the lower
    // offset first names the lower-offset field first, whatever order the JSON used.
    for (const auto& a : assignments)
        for (const auto& b : assignments)
            if (a.field->pairedWith != nullptr && juce::String(a.field->pairedWith) == b.field->name
                && a.bits != b.bits && a.field->offset < b.field->offset)
                return juce::Result::fail(juce::String("fields \"") + a.field->name + "\" and \"" + b.field->name
                                          + "\" are one setting but were given different values");

    // Writes start only after every check has passed. A paired field also writes its partner, so
    // giving only voiceCount sets voiceCountSetting too.
    for (const auto& assignment : assignments)
    {
        writeBits(record, *assignment.field, assignment.bits);
        if (assignment.field->pairedWith != nullptr)
            writeBits(record, *findField(table, assignment.field->pairedWith), assignment.bits);
    }
    return juce::Result::ok();
}

template <typename Record>
juce::var recordToVar(const Record& record, std::span<const Field> table)
{
    // The table offsets come from offsetof on this same record type, so they address the record's
    // own bytes.
    return toVarImpl(reinterpret_cast<const std::byte*>(&record), table);
}

template <typename Record>
juce::Result applyToRecord(const juce::var& object, Record& record, std::span<const Field> table)
{
    return applyImpl(object, reinterpret_cast<std::byte*>(&record), table);
}
} // namespace

// The tables are namespace-scope arrays, so these spans stay valid for the program's lifetime.
std::span<const Field> settingsFields() { return settingsTable; }
std::span<const Field> groupFields() { return groupTable; }
std::span<const Field> zoneFields() { return zoneTable; }

juce::var toVar(const InstrumentSettings& settings) { return recordToVar(settings, settingsTable); }
juce::var toVar(const GroupRecord& record) { return recordToVar(record, groupTable); }
juce::var toVar(const ZoneRecord& record) { return recordToVar(record, zoneTable); }

juce::Result apply(const juce::var& object, InstrumentSettings& settings) { return applyToRecord(object, settings, settingsTable); }
juce::Result apply(const juce::var& object, GroupRecord& record) { return applyToRecord(object, record, groupTable); }
juce::Result apply(const juce::var& object, ZoneRecord& record) { return applyToRecord(object, record, zoneTable); }
} // namespace kx17::RecordJson
