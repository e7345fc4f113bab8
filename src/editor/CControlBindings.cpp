/*
 * Carries layout control values between the editor and the engine through ControlTable rows. Each
 * write or read first looks up the row for the control's kind and id. It then goes to the
 * instrument settings, the given groups' records or the pitch wheel; controller knobs become a
 * MIDI controller event instead. A row names a float or an integer member pointer, and fieldValue
 * and storeValue use whichever is set, so one generic path serves both record types. Writes run
 * the row's after-step (updating zones or applying settings). Group activation goes through the
 * command sender rather than changing the instrument directly.
 */
#include "editor/CControlBindings.h"
#include "plugin/FileText.h"

#include "editor/CEngineCommandSender.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/ControlTable.h"
#include "engine/MidiStatus.h"
#include "engine/RecordField.h"

#include <cmath>
#include <utility>

namespace
{
// The row's float and integer field in a record of that kind; one of them is set.
std::pair<float InstrumentSettings::*, int32_t InstrumentSettings::*> fieldsIn(const InstrumentSettings&, const ControlRow& row) noexcept
{
    return { row.settingsFloat, row.settingsInteger };
}

std::pair<float GroupRecord::*, int32_t GroupRecord::*> fieldsIn(const GroupRecord&, const ControlRow& row) noexcept
{
    return { row.groupFloat, row.groupInteger };
}

// Every int32_t and float is exact as a double.
template <typename Record>
double fieldValue(const Record& record, const ControlRow& row) noexcept
{
    const auto [floatField, integerField] = fieldsIn(record, row);
    // The float field is used when set; otherwise the integer field is read.
    if (floatField != nullptr)
        return loadField(record.*floatField);
    return loadField(record.*integerField);
}

// Called with a double from knobs and with an int from combos and toggles.
template <typename Record, typename Value>
void storeValue(Record& record, const ControlRow& row, Value value) noexcept
{
    const auto [floatField, integerField] = fieldsIn(record, row);
    if (floatField != nullptr)
        storeField(record.*floatField, value);
    else
        storeField(record.*integerField, value);
}

// Commands name groups by their index.
int indexOf(const MInstrument& instrument, const MGroup* group) noexcept
{
    // Returns -1 when the group isn't one of the instrument's; the search is linear in the group
    // count.
    for (int i = 0; i < instrument.groupCount(); ++i)
        if (instrument.group(i) == group)
            return i;
    return -1;
}
} // namespace

std::vector<MGroup*> CControlBindings::resolveGroups(const juce::String& groupMask) const
{
    std::vector<MGroup*> groups;
    const int count = instrument.groupCount();
    if (groupMask.isNotEmpty() && count > 0)
    {
        // The decimal digits of the text, as the framework's big-number parser takes
        // them (anything else is skipped), kept modulo 2^count: only bits below the
        // group count can name a group, and the low bits of a*10+d depend only on
        // the low bits of a, so a text of any length costs linear time.
        juce::BigInteger mask;
        // Held as a BigInteger because the multiply below works between BigIntegers.
        const juce::BigInteger ten(static_cast<juce::uint32>(10));
        for (auto p = groupMask.getCharPointer(); !p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c < '0' || c > '9')
                continue;
            mask *= ten;
            mask += static_cast<int>(c - '0');
            // For example, with a count of 3, the text "13" gives 1 and then 13 = 0b1101. Bit 3 is
            // cleared to leave 0b101, so groups 0 and 2 are named.
            if (const int high = mask.getHighestBit(); high >= count)
                mask.setRange(count, high + 1 - count, false);
        }
        for (int i = 0; i < count; ++i)
            if (mask[i])
                groups.push_back(instrument.group(i));
    }
    // An empty text, a text without digits, a mask whose low bits are all zero, or an instrument
    // without groups all fall back to the selected group.
    if (groups.empty() && instrument.selectedGroup() != nullptr)
        groups.push_back(instrument.selectedGroup());
    return groups;
}

void CControlBindings::writeControlValue(const std::vector<MGroup*>& groups, int id, double x)
{
    if (ControlTable::isControllerKnob(id))
    {
        // The offset of id from firstControllerKnob is passed with x clamped to 0..1 and scaled to
        // 0..127. For example, x = 0.5 gives lround(63.5) = 64.
        instrument.pushMidiEvent(MidiStatus::controller, 0, id - ControlTable::firstControllerKnob,
                                 static_cast<int>(std::lround(juce::jlimit(0.0, 1.0, x) * 127.0)), -1);
        return;
    }
    const auto* row = ControlTable::find(ControlKind::knob, id);
    if (row == nullptr)
        return;
    // The row's curve maps the 0..1 control value to the field's value; readControlValue maps it
    // back with toControl.
    const double value = row->curve.toField(x);
    switch (row->target)
    {
    case ControlTarget::settings:
        storeValue(instrument.settings, *row, value);
        break;
    case ControlTarget::group:
        for (MGroup* group : groups)
        {
            storeValue(group->record, *row, value);
            // Zones are updated per group, right after that group's record changes.
            if (row->after == AfterWrite::updateZones)
                group->updateZones();
        }
        // Group rows leave here, so the applySettings step below is reached only by settings rows.
        return;
    case ControlTarget::pitchWheel:
        instrument.setPitchWheel(static_cast<float>(value));
        return;
    case ControlTarget::groupActive:
        // A knob bound to group activation writes nothing; activation goes through writeToggle.
        return;
    }
    if (row->after == AfterWrite::applySettings)
        instrument.applySettings();
}

double CControlBindings::readControlValue(const MGroup* group, int id) const
{
    const auto* row = ControlTable::find(ControlKind::knob, id);
    if (row == nullptr)
        return 0.0;
    switch (row->target)
    {
    case ControlTarget::settings: return row->curve.toControl(fieldValue(instrument.settings, *row));
    // A group row with no group reads as 0, as do unbound ids and activation rows.
    case ControlTarget::group: return group != nullptr ? row->curve.toControl(fieldValue(group->record, *row)) : 0.0;
    case ControlTarget::pitchWheel: return row->curve.toControl(instrument.pitchWheel());
    case ControlTarget::groupActive: break;
    }
    return 0.0;
}

double CControlBindings::defaultControlValue(int id) noexcept
{
    const auto* row = ControlTable::find(ControlKind::knob, id);
    // noResetValue is returned for an id with no row, as well as any value a row itself stores.
    return row != nullptr ? row->resetValue : ControlRow::noResetValue;
}

bool CControlBindings::usesLowEndSkew(int id) noexcept
{
    const auto* row = ControlTable::find(ControlKind::knob, id);
    return row != nullptr && row->lowEndSkew;
}

void CControlBindings::writeComboIndex(const std::vector<MGroup*>& groups, int id, int index)
{
    const auto* row = ControlTable::find(ControlKind::combo, id);
    if (row == nullptr)
        return;
    // Clamps only from above. For example, with 5 items an index of 9 becomes 4, while -1 (no
    // selection) passes unchanged.
    if (row->indexWithinItems)
        index = juce::jmin(index, static_cast<int>(row->items.size()) - 1);
    // Group rows never run applySettings; settings rows run it when the row asks.
    if (row->target == ControlTarget::group)
    {
        for (MGroup* g : groups)
            storeValue(g->record, *row, index);
        return;
    }
    storeValue(instrument.settings, *row, index);
    if (row->after == AfterWrite::applySettings)
        instrument.applySettings();
}

std::optional<int> CControlBindings::readComboIndex(const MGroup* group, int id) const
{
    const auto* row = ControlTable::find(ControlKind::combo, id);
    if (row == nullptr)
        return std::nullopt;
    if (row->target == ControlTarget::group)
        return group != nullptr ? static_cast<int>(fieldValue(group->record, *row)) : 0;
    return static_cast<int>(fieldValue(instrument.settings, *row));
}

void CControlBindings::writeToggle(const std::vector<MGroup*>& groups, int id, bool on)
{
    const auto* row = ControlTable::find(ControlKind::toggle, id);
    if (row == nullptr)
        return;
    if (row->target == ControlTarget::settings)
    {
        storeValue(instrument.settings, *row, on ? 1 : 0);
        if (row->after == AfterWrite::applySettings)
            instrument.applySettings();
        return;
    }
    for (MGroup* g : groups)
    {
        // Activation is sent per group as a command for the audio thread. indexOf gives -1 for a
        // group that isn't in the instrument.
        if (row->target == ControlTarget::groupActive)
            commands.setGroupActive(indexOf(instrument, g), on);
        else
            storeValue(g->record, *row, on ? 1 : 0);
    }
}

std::optional<bool> CControlBindings::readToggle(const MGroup* group, int id) const
{
    const auto* row = ControlTable::find(ControlKind::toggle, id);
    if (row == nullptr)
        return std::nullopt;
    if (row->target == ControlTarget::settings)
        return fieldValue(instrument.settings, *row) != 0;
    if (group == nullptr)
        return false;
    // Reads the instrument's own state, so a switch just written shows its new state only once the
    // audio thread has applied the command.
    if (row->target == ControlTarget::groupActive)
        return instrument.isGroupActive(group);
    return fieldValue(group->record, *row) != 0;
}

std::optional<juce::String> CControlBindings::labelText(int id)
{
    switch (id)
    {
    case instrumentNameLabel:
        return fileText(instrument.name);
    case groupNameLabel:
        if (instrument.selectedGroup() == nullptr)
        {
            // Returns nothing only when the instrument has no groups at all.
            if (instrument.groupCount() == 0)
                return std::nullopt;
            instrument.selectGroup(0);
        }
        return fileText(instrument.selectedGroup()->name);
    case activeGroupsLabel:
    {
        // Each active group's name is followed by a space, so a nonempty result ends with one.
        // When no group is active, the result is an empty string rather than nothing.
        juce::String names;
        for (int i = 0; i < instrument.groupCount(); ++i)
            if (auto* g = instrument.group(i); instrument.isGroupActive(g))
                names << fileText(g->name) << ' ';
        return names;
    }
    default:
        return std::nullopt;
    }
}
