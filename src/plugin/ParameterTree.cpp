/*
 * Builds the host's parameter tree from the control table: an instrument group, an effects group
 * with one subgroup per effect section, and one block per automated group index. Each parameter is
 * bound to the engine field its table row names. addAutomationParameters adds the three top-level
 * groups in that order.
 */
#include "ParameterTree.h"

#include "plugin/COSP.h"
#include "plugin/COSPBoolParameter.h"
#include "plugin/COSPGroupParameter.h"
#include "plugin/COSPParameter.h"

#include "engine/ControlTable.h"

#include <memory>

namespace
{
using ParameterGroup = juce::AudioProcessorParameterGroup;

// The host's parameter groups, in the host's order; what each holds, and in which
// order, is the control table's.
struct SectionGroup
{
    HostSection section;
    const char* id;
    const char* name;
};

constexpr SectionGroup effectGroups[] {
    { HostSection::distortion, "dist", "Distortion Parameters" },
    { HostSection::delay, "delay", "Delay Parameters" },
    { HostSection::chorus, "chorus", "Chorus Parameters" },
    { HostSection::reverb, "reverb", "Reverb Parameters" },
};

// The section's parameters in table order: an effect's switch and then its knobs.
void addSection(ParameterGroup& group, COSP& processor, HostSection section)
{
    auto& settings = processor.instrument.settings;
    for (const auto& row : ControlTable::rows)
    {
        const auto& host = row.host;
        if (host.section != section)
            continue;
        // Toggle rows become switches on an integer settings field. Every other row becomes a
        // float parameter on a float field, scaled by fieldPerHostUnit into the field's unit.
        if (row.kind == ControlKind::toggle)
            group.addChild(std::make_unique<COSPBoolParameter>(processor, row.id, host.name, false,
                                                               &(settings.*row.settingsInteger)));
        else
            group.addChild(std::make_unique<COSPParameter>(processor, row.id, host.name, host.label, host.minimum,
                                                           host.maximum, host.defaultValue,
                                                           &(settings.*row.settingsFloat), host.fieldPerHostUnit));
    }
}

std::unique_ptr<ParameterGroup> makeInstrumentGroup(COSP& processor)
{
    auto group = std::make_unique<ParameterGroup>("instrument", "Instrument Parameters", "-");
    addSection(*group, processor, HostSection::instrument);
    return group;
}

std::unique_ptr<ParameterGroup> makeEffectGroup(COSP& processor)
{
    auto effects = std::make_unique<ParameterGroup>("fxs", "Effect Parameters", "-");
    for (const auto& effect : effectGroups)
    {
        auto group = std::make_unique<ParameterGroup>(effect.id, effect.name, "-");
        addSection(*group, processor, effect.section);
        effects->addChild(std::move(group));
    }
    return effects;
}

std::unique_ptr<ParameterGroup> makeGroupParameters(COSP& processor)
{
    auto groups = std::make_unique<ParameterGroup>("groups", "Group Parameters", "-");
    // There is one block per index below automatedGroupCount. Every block holds the same group
    // rows, told apart by the index in their ids and the prefix in their names; index 0 gives
    // "Group 1 ".
    for (int index = 0; index < automatedGroupCount; ++index)
    {
        const juce::String prefix = "Group " + juce::String(index + 1) + " ";
        auto group = std::make_unique<ParameterGroup>(prefix, prefix + " Parameters", "-");
        for (const auto& row : ControlTable::rows)
            if (const auto& host = row.host; host.section == HostSection::group)
                group->addChild(std::make_unique<COSPGroupParameter>(processor, row.id, prefix + host.name, host.label,
                                                                     host.minimum, host.maximum, host.defaultValue,
                                                                     index));
        groups->addChild(std::move(group));
    }
    return groups;
}
} // namespace

void addAutomationParameters(COSP& processor)
{
    // The order of these calls sets the order of the host's top-level groups.
    processor.addParameterGroup(makeInstrumentGroup(processor));
    processor.addParameterGroup(makeEffectGroup(processor));
    processor.addParameterGroup(makeGroupParameters(processor));
}
