#include "ParameterTree.h"

#include "plugin/COSP.h"
#include "plugin/COSPBoolParameter.h"
#include "plugin/COSPGroupParameter.h"
#include "plugin/COSPParameter.h"

#include "engine/RecordLimits.h"

#include <memory>
#include <span>

namespace
{
using ParameterGroup = juce::AudioProcessorParameterGroup;

struct FloatRow
{
    int typeCode;
    const char* name;
    const char* label;
    float minimum, maximum, defaultValue;
    float InstrumentSettings::*field;
    float storedScale = 1.0f;
};

struct SwitchRow
{
    int typeCode;
    const char* name;
    int32_t InstrumentSettings::*field;
};

struct EffectRows
{
    const char* id;
    const char* name;
    SwitchRow enable;
    std::span<const FloatRow> controls;
};

struct GroupRow
{
    int typeCode;
    const char* baseName;
    const char* label;
    float minimum, maximum, defaultValue;
};

// The engine keeps glide in milliseconds; the host sees seconds.
constexpr float millisecondsPerSecond = 1000.0f;

// A parameter over the whole range its field may hold.
constexpr FloatRow fieldRow(int typeCode, const char* name, const char* label, float defaultValue,
                            float InstrumentSettings::* field)
{
    const auto& limit = RecordLimits::of(field);
    return { typeCode, name, label, limit.minimum, limit.maximum, defaultValue, field };
}

constexpr GroupRow groupRow(int typeCode, const char* baseName, const char* label, float defaultValue,
                            float GroupRecord::* field)
{
    const auto& limit = RecordLimits::of(field);
    return { typeCode, baseName, label, limit.minimum, limit.maximum, defaultValue };
}

// Glide and LFO rate cover less than their fields may hold: files glide longer,
// and the rate knob reaches a little higher.
const FloatRow instrumentRows[] {
    fieldRow(2, "Gain", "dB", 0.0f, &InstrumentSettings::gainDb),
    fieldRow(3, "Pan", "", 0.0f, &InstrumentSettings::pan),
    { 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &InstrumentSettings::glideTime, millisecondsPerSecond },
    fieldRow(10, "Filter Cutoff Frequency", "", 1.0f, &InstrumentSettings::filterCutoff),
    { 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &InstrumentSettings::lfoRate },
    fieldRow(5, "LFO Depth", "", 1.0f, &InstrumentSettings::lfoDepth),
};

const FloatRow distortionRows[] {
    fieldRow(400, "Distortion Drive", "", 0.0f, &InstrumentSettings::distortionDrive),
    fieldRow(401, "Distortion Gain", "", 0.0f, &InstrumentSettings::distortionGain),
    fieldRow(402, "Distortion Mix", "", 0.0f, &InstrumentSettings::distortionMix),
};

const FloatRow delayRows[] {
    fieldRow(405, "Delay Time", "s", 0.0f, &InstrumentSettings::delayTime),
    fieldRow(406, "Delay Feedback", "", 0.0f, &InstrumentSettings::delayFeedback),
    fieldRow(407, "Delay Mix", "", 0.0f, &InstrumentSettings::delayMix),
};

// The modulation depth comes before the rate in the host's order; saved automation relies on it.
const FloatRow chorusRows[] {
    fieldRow(409, "Chorus Mod", "", 0.0f, &InstrumentSettings::chorusMod),
    fieldRow(408, "Chorus Frequency", "", 0.0f, &InstrumentSettings::chorusFrequency),
    fieldRow(410, "Chorus Mix", "", 0.0f, &InstrumentSettings::chorusMix),
};

const FloatRow reverbRows[] {
    fieldRow(411, "Reverb Size", "", 0.0f, &InstrumentSettings::reverbSize),
    fieldRow(412, "Reverb Damping", "", 0.0f, &InstrumentSettings::reverbDamping),
    fieldRow(413, "Reverb Width", "", 0.0f, &InstrumentSettings::reverbWidth),
    fieldRow(414, "Reverb Mix", "", 0.0f, &InstrumentSettings::reverbMix),
};

const EffectRows effectRows[] {
    { "dist", "Distortion Parameters", { 200, "Distortion Enable", &InstrumentSettings::distortionEnable }, distortionRows },
    { "delay", "Delay Parameters", { 201, "Delay Enable", &InstrumentSettings::delayEnable }, delayRows },
    { "chorus", "Chorus Parameters", { 202, "Chorus Enable", &InstrumentSettings::chorusEnable }, chorusRows },
    { "reverb", "Reverb Parameters", { 203, "Reverb Enable", &InstrumentSettings::reverbEnable }, reverbRows },
};

const GroupRow groupRows[] {
    groupRow(100, "Gain", "dB", 0.0f, &GroupRecord::gainDb),
    groupRow(106, "Pan", "", 0.0f, &GroupRecord::pan),
    groupRow(107, "Tune", "semitone", 0.0f, &GroupRecord::tuneSemitones),
    groupRow(101, "Attack", "", 1.0f, &GroupRecord::attackScale),
    groupRow(102, "Decay", "", 1.0f, &GroupRecord::decayScale),
    groupRow(103, "Sustain", "", 1.0f, &GroupRecord::sustainScale),
    groupRow(104, "Release", "", 1.0f, &GroupRecord::releaseScale),
};

constexpr int automatedGroupCount = 10;

std::unique_ptr<COSPParameter> makeFloat(COSP& processor, const FloatRow& row)
{
    return std::make_unique<COSPParameter>(processor, row.typeCode, row.name, row.label, row.minimum, row.maximum,
                                           row.defaultValue, &(processor.instrument.settings.*row.field),
                                           row.storedScale);
}

std::unique_ptr<ParameterGroup> makeInstrumentGroup(COSP& processor)
{
    auto group = std::make_unique<ParameterGroup>("instrument", "Instrument Parameters", "-");
    for (const auto& row : instrumentRows)
        group->addChild(makeFloat(processor, row));
    return group;
}

std::unique_ptr<ParameterGroup> makeEffectGroup(COSP& processor)
{
    auto effects = std::make_unique<ParameterGroup>("fxs", "Effect Parameters", "-");
    for (const auto& effect : effectRows)
    {
        auto group = std::make_unique<ParameterGroup>(effect.id, effect.name, "-");
        group->addChild(std::make_unique<COSPBoolParameter>(processor, effect.enable.typeCode, effect.enable.name,
                                                            false,
                                                            &(processor.instrument.settings.*effect.enable.field)));
        for (const auto& row : effect.controls)
            group->addChild(makeFloat(processor, row));
        effects->addChild(std::move(group));
    }
    return effects;
}

std::unique_ptr<ParameterGroup> makeGroupParameters(COSP& processor)
{
    auto groups = std::make_unique<ParameterGroup>("groups", "Group Parameters", "-");
    for (int index = 0; index < automatedGroupCount; ++index)
    {
        const juce::String prefix = "Group " + juce::String(index + 1) + " ";
        auto group = std::make_unique<ParameterGroup>(prefix, prefix + " Parameters", "-");
        for (const auto& row : groupRows)
            group->addChild(std::make_unique<COSPGroupParameter>(processor, row.typeCode, prefix + row.baseName,
                                                                 row.label, row.minimum, row.maximum,
                                                                 row.defaultValue, index));
        groups->addChild(std::move(group));
    }
    return groups;
}
} // namespace

void addAutomationParameters(COSP& processor)
{
    processor.addParameterGroup(makeInstrumentGroup(processor));
    processor.addParameterGroup(makeEffectGroup(processor));
    processor.addParameterGroup(makeGroupParameters(processor));
}
