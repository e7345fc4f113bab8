#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class CEngineCommandSender;
class MGroup;
class MInstrument;

// What a layout control does follows from its kind and its id alone, as the control
// table (engine/ControlTable.h) says. The bindings turn control values (0..1 for
// knobs and faders, an item index for combo boxes, a toggle state for buttons) into
// the engine's instrument settings and group records, and read them back. Knobs and faders share one id space;
// combo boxes, toggles and labels each have their own. What changes the active
// groups goes to the audio thread as commands. Message thread only.
class CControlBindings
{
public:
    CControlBindings(MInstrument& engine, CEngineCommandSender& sender) noexcept
        : instrument(engine), commands(sender)
    {
    }

    // The groups a control's group mask (a decimal number of any length) names by
    // its set bits, in group order; the current group alone when it names none.
    // Empty only for an instrument without a current group.
    std::vector<MGroup*> resolveGroups(const juce::String& groupMask) const;

    // Knobs and faders.
    void writeControlValue(const std::vector<MGroup*>& groups, int id, double x);
    // The setting of id as a control value; 0 for an unbound id or a missing group.
    double readControlValue(const MGroup* group, int id) const;
    // The double-click value, or -1 when the control has none.
    static double defaultControlValue(int id) noexcept;
    // Knobs for times and frequencies give finer control at the low end.
    static bool usesLowEndSkew(int id) noexcept;

    // Combo boxes: the 0-based item index (-1 for no selection); nothing for an unbound id.
    void writeComboIndex(const std::vector<MGroup*>& groups, int id, int index);
    std::optional<int> readComboIndex(const MGroup* group, int id) const;

    // Toggle buttons: group switches and effect switches. The group-active switch
    // activates its groups once the audio thread applies the command.
    void writeToggle(const std::vector<MGroup*>& groups, int id, bool on);
    std::optional<bool> readToggle(const MGroup* group, int id) const;

    // Labels with live text; the group name makes the first group current when none is.
    static constexpr int instrumentNameLabel = 1;
    static constexpr int groupNameLabel = 2;
    static constexpr int activeGroupsLabel = 3;

    // The live text of a label, or nothing when the label keeps its own text.
    std::optional<juce::String> labelText(int id);

private:
    MInstrument& instrument;
    CEngineCommandSender& commands;
};
