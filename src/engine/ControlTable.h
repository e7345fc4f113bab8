#pragma once

#include "GroupRecord.h"
#include "InstrumentSettings.h"
#include "RecordLimits.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>

// What each control id and host parameter means, in one place: the record field it
// reaches, how a control's value (0..1 on knobs and faders, an item index on combo
// boxes, a state on toggles) and a host's value map onto that field, what a knob's
// double-click restores and the items a combo box lists. The editor's bindings and
// combo boxes and the plug-in's host parameters all read this table: a new control
// or parameter is one row here.

// Knobs and faders share one id space; combo boxes and toggles each have their own.
enum class ControlKind : uint8_t { knob, combo, toggle };

// A field of the instrument settings, a field of every group the control addresses,
// or state the engine keeps outside the records.
enum class ControlTarget : uint8_t { settings, group, pitchWheel, groupActive };

// What must follow a write for the engine to play the new value. Fields read at
// each note start or by the audio thread as it goes need nothing.
enum class AfterWrite : uint8_t { nothing, applySettings, updateZones };

// The host's parameter groups; a row's place among the rows of its section is its
// place in the host's list, which saved automation depends on.
enum class HostSection : uint8_t { none, instrument, distortion, delay, chorus, reverb, group };

// A control value to a field value and back.
struct ControlCurve
{
    double (*toField)(double control);
    double (*toControl)(double field);
};

namespace ControlCurves
{
inline double same(double v) { return v; }
inline double magnitude(double x) { return std::abs(x); }
// Gains run from -30 to +6 dB over a control's travel.
inline double gainFromControl(double x) { return (x - 1.0) * 36.0 + 6.0; }
inline double controlFromGain(double v) { return (v - 6.0) / 36.0 + 1.0; }
// Pan and the pitch wheel: -1 .. +1 over the travel.
inline double bipolarFromControl(double x) { return (x - 0.5) * 2.0; }
inline double controlFromBipolar(double v) { return (v + 1.0) * 0.5; }
inline double glideFromControl(double x) { return std::abs(x * 1000.0); }
inline double millisecondsToControl(double v) { return v / 1000.0; }
inline double lfoRateFromControl(double x) { return std::abs(x + 0.001) * 20.0; }
inline double controlFromLfoRate(double v) { return v / 20.0; }
inline double velocityFloorFromControl(double x) { return (x - 1.0) * 60.0; }
inline double controlFromVelocityFloor(double v) { return v / 60.0 + 1.0; }
inline double velocityRangeFromControl(double x) { return (x - 1.0) * 30.0; }
inline double controlFromVelocityRange(double v) { return v / 30.0 + 1.0; }
inline double velocityFromControl(double x) { return x * 127.0; }
inline double controlFromVelocity(double v) { return v / 127.0; }
// Envelope scales: 0..2 over the travel.
inline double scaleFromControl(double x) { return 2.0 * x; }
inline double controlFromScale(double v) { return 0.5 * v; }
inline double fadeFromControl(double x) { return 1000.0 * x; }
// Tune: -12 .. +12 semitones over the travel.
inline double tuneFromControl(double x) { return (x - 0.5) * 24.0; }
inline double controlFromTune(double v) { return (v + 12.0) / 24.0; }

inline constexpr ControlCurve plain { same, same };
inline constexpr ControlCurve unsignedValue { magnitude, same };
inline constexpr ControlCurve gain { gainFromControl, controlFromGain };
inline constexpr ControlCurve bipolar { bipolarFromControl, controlFromBipolar };
inline constexpr ControlCurve glideMs { glideFromControl, millisecondsToControl };
inline constexpr ControlCurve lfoRate { lfoRateFromControl, controlFromLfoRate };
inline constexpr ControlCurve velocityFloorDb { velocityFloorFromControl, controlFromVelocityFloor };
inline constexpr ControlCurve velocityRangeDb { velocityRangeFromControl, controlFromVelocityRange };
inline constexpr ControlCurve velocity { velocityFromControl, controlFromVelocity };
inline constexpr ControlCurve envelopeScale { scaleFromControl, controlFromScale };
inline constexpr ControlCurve fadeMs { fadeFromControl, millisecondsToControl };
inline constexpr ControlCurve tune { tuneFromControl, controlFromTune };
} // namespace ControlCurves

// How a host sees a row: a float over [minimum, maximum] (a switch for a toggle).
// The field holds the host's value times fieldPerHostUnit.
struct HostParameter
{
    HostSection section = HostSection::none;
    const char* name = nullptr; // a group's parameter adds "Group <n> " before it
    const char* label = "";
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    float fieldPerHostUnit = 1.0f;
};

// The items of the combo boxes, indexed by the code their field holds.
namespace ControlItems
{
inline constexpr const char* interpolation[] { "Low", "Mid", "High" };
inline constexpr const char* velocityCurve[] { "Normal", "Weak", "Strong" };
inline constexpr const char* polyMode[] { "Poly", "Mono", "Legato" };
inline constexpr const char* lfoShape[] { "Triangle", "Sin", "Saw", "Square", "Exponent" };
inline constexpr const char* lfoTarget[] { "None", "Pitch", "Expression", "Pan" };
inline constexpr const char* lfoDepthSource[] { "None", "Mod Wheel", "After Touch", "Velocity" };
inline constexpr const char* filterType[] { "None", "Low Pass", "High Pass" };
inline constexpr const char* delaySync[] { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                                           "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                                           "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
inline constexpr const char* trigger[] { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
inline constexpr const char* roundRobinMode[] { "Stack", "Round Robin", "Random Robin", "Total Random" };
inline constexpr const char* outputPair[] { "1", "2", "3", "4", "5", "6", "7", "8",
                                            "9", "10", "11", "12", "13", "14", "15", "16" };

static_assert(std::size(interpolation) == InstrumentSettings::interpolationCount);
static_assert(std::size(lfoShape) == InstrumentSettings::lfoShapeCount);
static_assert(std::size(lfoTarget) == InstrumentSettings::lfoTargetCount);
static_assert(std::size(filterType) == InstrumentSettings::filterTypeCount);
static_assert(std::size(trigger) == GroupRecord::Manual + 1);
static_assert(std::size(roundRobinMode) == GroupRecord::TotalRandom + 1);
static_assert(std::size(outputPair) == GroupRecord::outputPairCount);
} // namespace ControlItems

struct ControlRow
{
    static constexpr double noResetValue = -1.0;

    ControlKind kind;
    int id;
    ControlTarget target;
    // The one field the row reaches, for settings and group targets.
    float InstrumentSettings::* settingsFloat = nullptr;
    int32_t InstrumentSettings::* settingsInteger = nullptr;
    float GroupRecord::* groupFloat = nullptr;
    int32_t GroupRecord::* groupInteger = nullptr;
    ControlCurve curve = ControlCurves::plain; // knobs
    AfterWrite after = AfterWrite::nothing;
    double resetValue = noResetValue;          // a knob's double-click value
    bool lowEndSkew = false;                   // finer control at the low end, on knob and host alike
    std::span<const char* const> items {};     // combo boxes
    bool indexWithinItems = false;             // a larger index stores the last item's
    HostParameter host {};

    constexpr ControlRow resettingTo(double value) const
    {
        auto row = *this;
        row.resetValue = value;
        return row;
    }

    constexpr ControlRow skewedToLowEnd() const
    {
        auto row = *this;
        row.lowEndSkew = true;
        return row;
    }

    // A host parameter over the whole range the field may hold.
    constexpr ControlRow hosted(HostSection section, const char* name, const char* label, float defaultValue) const
    {
        float minimum = 0.0f, maximum = 1.0f;
        if (settingsFloat != nullptr)
        {
            minimum = RecordLimits::of(settingsFloat).minimum;
            maximum = RecordLimits::of(settingsFloat).maximum;
        }
        else if (groupFloat != nullptr)
        {
            minimum = RecordLimits::of(groupFloat).minimum;
            maximum = RecordLimits::of(groupFloat).maximum;
        }
        return hosted({ section, name, label, minimum, maximum, defaultValue });
    }

    constexpr ControlRow hosted(HostParameter parameter) const
    {
        auto row = *this;
        row.host = parameter;
        return row;
    }
};

namespace ControlTable
{
constexpr ControlRow settingKnob(int id, float InstrumentSettings::* field, ControlCurve curve, AfterWrite after)
{
    return { .kind = ControlKind::knob, .id = id, .target = ControlTarget::settings, .settingsFloat = field,
             .curve = curve, .after = after };
}

constexpr ControlRow settingKnob(int id, int32_t InstrumentSettings::* field, ControlCurve curve, AfterWrite after)
{
    return { .kind = ControlKind::knob, .id = id, .target = ControlTarget::settings, .settingsInteger = field,
             .curve = curve, .after = after };
}

constexpr ControlRow groupKnob(int id, float GroupRecord::* field, ControlCurve curve, AfterWrite after)
{
    return { .kind = ControlKind::knob, .id = id, .target = ControlTarget::group, .groupFloat = field,
             .curve = curve, .after = after };
}

constexpr ControlRow settingCombo(int id, int32_t InstrumentSettings::* field, std::span<const char* const> items,
                           AfterWrite after)
{
    return { .kind = ControlKind::combo, .id = id, .target = ControlTarget::settings, .settingsInteger = field,
             .after = after, .items = items };
}

constexpr ControlRow groupCombo(int id, int32_t GroupRecord::* field, std::span<const char* const> items,
                                bool indexWithinItems = false)
{
    return { .kind = ControlKind::combo, .id = id, .target = ControlTarget::group, .groupInteger = field,
             .items = items, .indexWithinItems = indexWithinItems };
}

constexpr ControlRow settingToggle(int id, int32_t InstrumentSettings::* field)
{
    return { .kind = ControlKind::toggle, .id = id, .target = ControlTarget::settings, .settingsInteger = field,
             .after = AfterWrite::applySettings };
}

constexpr ControlRow groupToggle(int id, int32_t GroupRecord::* field)
{
    return { .kind = ControlKind::toggle, .id = id, .target = ControlTarget::group, .groupInteger = field };
}

// An effect's knob: a plain 0..1 setting applied at once, whose host parameter
// starts at 0.
constexpr ControlRow effectKnob(int id, float InstrumentSettings::* field, double reset, HostSection section,
                                const char* name, const char* label = "")
{
    return settingKnob(id, field, ControlCurves::plain, AfterWrite::applySettings).resettingTo(reset).hosted(section, name, label, 0.0f);
}

// 0 dB on a gain control: 30/36 in single precision.
inline constexpr double unityGainControl = static_cast<double>(30.0f / 36.0f);
// The engine keeps glide in milliseconds; the host sees seconds.
inline constexpr float millisecondsPerSecond = 1000.0f;

using enum HostSection;
using enum AfterWrite;
using S = InstrumentSettings;
using G = GroupRecord;
namespace C = ControlCurves;
namespace I = ControlItems;

inline constexpr ControlRow rows[] {
    // Instrument knobs; the hosted ones in the host's order.
    settingKnob(2, &S::gainDb, C::gain, applySettings).resettingTo(unityGainControl).hosted(instrument, "Gain", "dB", 0.0f),
    settingKnob(3, &S::pan, C::bipolar, applySettings).resettingTo(0.5).hosted(instrument, "Pan", "", 0.0f),
    // Glide and LFO rate cover less on the host than their fields may hold: files
    // glide longer, and the rate knob reaches a little higher.
    settingKnob(1, &S::glideTime, C::glideMs, nothing).resettingTo(0.5).skewedToLowEnd()
        .hosted({ instrument, "Glide Time", "s", 0.0f, 1.0f, 0.0f, millisecondsPerSecond }),
    settingKnob(10, &S::filterCutoff, C::plain, applySettings).resettingTo(1.0).skewedToLowEnd()
        .hosted(instrument, "Filter Cutoff Frequency", "", 1.0f),
    settingKnob(4, &S::lfoRate, C::lfoRate, applySettings).resettingTo(0.0).hosted({ instrument, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f }),
    settingKnob(5, &S::lfoDepth, C::unsignedValue, nothing).resettingTo(0.0).hosted(instrument, "LFO Depth", "", 1.0f),
    settingKnob(6, &S::effectsLevel, C::unsignedValue, nothing).resettingTo(0.0),
    settingKnob(7, &S::velocityFloorDb, C::velocityFloorDb, applySettings).resettingTo(0.0),
    settingKnob(8, &S::velocityRangeDb, C::velocityRangeDb, applySettings).resettingTo(1.0),
    { .kind = ControlKind::knob, .id = 9, .target = ControlTarget::pitchWheel, .curve = C::bipolar, .resetValue = 0.5 },
    settingKnob(11, &S::fixedVelocity, C::velocity, nothing),

    // Effects: each effect's switch, then its knobs.
    settingToggle(200, &S::distortionEnable).hosted({ distortion, "Distortion Enable" }),
    effectKnob(400, &S::distortionDrive, 0.5, distortion, "Distortion Drive"),
    effectKnob(401, &S::distortionGain, 0.5, distortion, "Distortion Gain"),
    effectKnob(402, &S::distortionMix, 0.5, distortion, "Distortion Mix"),
    settingToggle(201, &S::delayEnable).hosted({ delay, "Delay Enable" }),
    effectKnob(405, &S::delayTime, 0.25, delay, "Delay Time", "s"),
    effectKnob(406, &S::delayFeedback, 0.3, delay, "Delay Feedback"),
    effectKnob(407, &S::delayMix, 0.5, delay, "Delay Mix"),
    settingToggle(202, &S::chorusEnable).hosted({ chorus, "Chorus Enable" }),
    // The modulation depth comes before the rate in the host's order.
    effectKnob(409, &S::chorusMod, 0.5, chorus, "Chorus Mod"),
    effectKnob(408, &S::chorusFrequency, 0.5, chorus, "Chorus Frequency"),
    effectKnob(410, &S::chorusMix, 0.5, chorus, "Chorus Mix"),
    settingToggle(203, &S::reverbEnable).hosted({ reverb, "Reverb Enable" }),
    effectKnob(411, &S::reverbSize, 0.5, reverb, "Reverb Size"),
    effectKnob(412, &S::reverbDamping, 0.5, reverb, "Reverb Damping"),
    effectKnob(413, &S::reverbWidth, 0.5, reverb, "Reverb Width"),
    effectKnob(414, &S::reverbMix, 0.5, reverb, "Reverb Mix"),
    settingToggle(204, &S::irEnable),

    // Group knobs: they write every addressed group; the tune is read at each note
    // start, the rest is derived into the zones.
    groupKnob(100, &G::gainDb, C::gain, updateZones).resettingTo(unityGainControl).hosted(group, "Gain", "dB", 0.0f),
    groupKnob(106, &G::pan, C::bipolar, updateZones).resettingTo(0.5).hosted(group, "Pan", "", 0.0f),
    groupKnob(107, &G::tuneSemitones, C::tune, nothing).resettingTo(0.5).hosted(group, "Tune", "semitone", 0.0f),
    groupKnob(101, &G::attackScale, C::envelopeScale, updateZones).resettingTo(0.5).hosted(group, "Attack", "", 1.0f),
    groupKnob(102, &G::decayScale, C::envelopeScale, updateZones).resettingTo(0.5).hosted(group, "Decay", "", 1.0f),
    groupKnob(103, &G::sustainScale, C::envelopeScale, updateZones).resettingTo(0.5).hosted(group, "Sustain", "", 1.0f),
    groupKnob(104, &G::releaseScale, C::envelopeScale, updateZones).resettingTo(0.5).hosted(group, "Release", "", 1.0f),
    groupKnob(105, &G::releaseFadeMs, C::fadeMs, updateZones).resettingTo(0.0),

    settingCombo(1, &S::interpolation, I::interpolation, nothing),
    settingCombo(2, &S::velocityCurve, I::velocityCurve, nothing),
    settingCombo(3, &S::polyMode, I::polyMode, nothing),
    settingCombo(4, &S::lfoShape, I::lfoShape, applySettings),
    settingCombo(5, &S::lfoTarget, I::lfoTarget, nothing),
    settingCombo(6, &S::lfoDepthSource, I::lfoDepthSource, nothing),
    settingCombo(7, &S::filterType, I::filterType, applySettings),
    settingCombo(200, &S::delaySyncLeft, I::delaySync, applySettings),
    settingCombo(201, &S::delaySyncRight, I::delaySync, applySettings),
    groupCombo(100, &G::trigger, I::trigger),
    groupCombo(101, &G::roundRobinMode, I::roundRobinMode),
    groupCombo(102, &G::outputPair, I::outputPair, true),

    groupToggle(100, &G::releaseTrigger),
    groupToggle(101, &G::muted),
    // Activates its groups once the audio thread applies the window's command.
    { .kind = ControlKind::toggle, .id = 102, .target = ControlTarget::groupActive },
};

// The row of a control; null for an id the table does not bind.
constexpr const ControlRow* find(ControlKind kind, int id) noexcept
{
    for (const auto& row : rows)
        if (row.kind == kind && row.id == id)
            return &row;
    return nullptr;
}

// What the readers take for granted of every row, checked as the table compiles.
constexpr bool isWellFormed(const ControlRow& row) noexcept
{
    const int fields = (row.settingsFloat != nullptr) + (row.settingsInteger != nullptr)
                       + (row.groupFloat != nullptr) + (row.groupInteger != nullptr);
    switch (row.target)
    {
    case ControlTarget::settings:
        if (fields != 1 || (row.settingsFloat == nullptr && row.settingsInteger == nullptr))
            return false;
        break;
    case ControlTarget::group:
        if (fields != 1 || (row.groupFloat == nullptr && row.groupInteger == nullptr))
            return false;
        break;
    case ControlTarget::pitchWheel:
    case ControlTarget::groupActive:
        if (fields != 0)
            return false;
        break;
    }
    if ((row.kind == ControlKind::combo) == row.items.empty())
        return false;
    if (row.kind != ControlKind::knob && row.settingsFloat != nullptr)
        return false;
    // A host parameter reaches a float field (a switch: a settings flag); a group's
    // parameter that of a group.
    if (row.host.section != HostSection::none)
    {
        if (row.host.name == nullptr)
            return false;
        if (row.host.section == HostSection::group)
            return row.kind == ControlKind::knob && row.groupFloat != nullptr;
        return row.kind == ControlKind::toggle ? row.settingsInteger != nullptr : row.settingsFloat != nullptr;
    }
    return true;
}

constexpr bool rowsAreWellFormedAndUnique() noexcept
{
    for (const auto& row : rows)
    {
        if (!isWellFormed(row) || find(row.kind, row.id) != &row)
            return false;
    }
    return true;
}
static_assert(rowsAreWellFormedAndUnique(), "a control row is malformed, or two rows of one kind share an id");

// Knob ids 200..327 send that MIDI controller number less 200, on the first channel.
inline constexpr int firstControllerKnob = 200;
inline constexpr int controllerCount = 128;

constexpr bool isControllerKnob(int id) noexcept
{
    return id >= firstControllerKnob && id < firstControllerKnob + controllerCount;
}
} // namespace ControlTable
