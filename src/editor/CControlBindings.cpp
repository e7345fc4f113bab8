#include "editor/CControlBindings.h"
#include "plugin/FileText.h"

#include "editor/CEngineCommandSender.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/RecordField.h"

#include <cmath>

namespace
{
// Gains run from -30 to +6 dB over a control's travel.
double gainFromControl(double x) { return (x - 1.0) * 36.0 + 6.0; }
double controlFromGain(double v) { return (v - 6.0) / 36.0 + 1.0; }

double panFromControl(double x) { return (x - 0.5) * 2.0; }
double controlFromPan(double v) { return (v + 1.0) * 0.5; }

// 0 dB on a gain control: 30/36 in single precision.
constexpr double unityGainControl = static_cast<double>(30.0f / 36.0f);

// The instrument settings that are a control value as they are.
float InstrumentSettings::* plainSetting(int id) noexcept
{
    switch (id)
    {
    case 10: return &InstrumentSettings::filterCutoff;
    case 400: return &InstrumentSettings::distortionDrive;
    case 401: return &InstrumentSettings::distortionGain;
    case 402: return &InstrumentSettings::distortionMix;
    case 405: return &InstrumentSettings::delayTime;
    case 406: return &InstrumentSettings::delayFeedback;
    case 407: return &InstrumentSettings::delayMix;
    case 408: return &InstrumentSettings::chorusFrequency;
    case 409: return &InstrumentSettings::chorusMod;
    case 410: return &InstrumentSettings::chorusMix;
    case 411: return &InstrumentSettings::reverbSize;
    case 412: return &InstrumentSettings::reverbDamping;
    case 413: return &InstrumentSettings::reverbWidth;
    case 414: return &InstrumentSettings::reverbMix;
    default: return nullptr;
    }
}

// The envelope scales: 0..2 over a control's travel.
float GroupRecord::* envelopeScale(int id) noexcept
{
    switch (id)
    {
    case 101: return &GroupRecord::attackScale;
    case 102: return &GroupRecord::decayScale;
    case 103: return &GroupRecord::sustainScale;
    case 104: return &GroupRecord::releaseScale;
    default: return nullptr;
    }
}

int32_t InstrumentSettings::* effectSwitch(int id) noexcept
{
    switch (id)
    {
    case 200: return &InstrumentSettings::distortionEnable;
    case 201: return &InstrumentSettings::delayEnable;
    case 202: return &InstrumentSettings::chorusEnable;
    case 203: return &InstrumentSettings::reverbEnable;
    case 204: return &InstrumentSettings::irEnable;
    default: return nullptr;
    }
}

bool isGroupId(int id) noexcept { return id >= 100 && id < 200; }

// Commands name groups by their index.
int indexOf(const MInstrument& instrument, const MGroup* group) noexcept
{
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
        const juce::BigInteger ten(static_cast<juce::uint32>(10));
        for (auto p = groupMask.getCharPointer(); !p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c < '0' || c > '9')
                continue;
            mask *= ten;
            mask += static_cast<int>(c - '0');
            if (const int high = mask.getHighestBit(); high >= count)
                mask.setRange(count, high + 1 - count, false);
        }
        for (int i = 0; i < count; ++i)
            if (mask[i])
                groups.push_back(instrument.group(i));
    }
    if (groups.empty() && instrument.selectedGroup() != nullptr)
        groups.push_back(instrument.selectedGroup());
    return groups;
}

void CControlBindings::writeControlValue(const std::vector<MGroup*>& groups, int id, double x)
{
    auto& s = instrument.settings;
    if (auto field = plainSetting(id))
    {
        storeField(s.*field, x);
        instrument.applySettings();
        return;
    }
    if (isControllerId(id))
    {
        instrument.pushMidiEvent(0xB0, 0, id - 200, static_cast<int>(std::lround(juce::jlimit(0.0, 1.0, x) * 127.0)), -1);
        return;
    }
    if (isGroupId(id))
    {
        for (MGroup* group : groups)
        {
            auto& r = group->record;
            if (auto scale = envelopeScale(id))
                storeField(r.*scale, 2.0 * x);
            else if (id == 100)
                storeField(r.gainDb, gainFromControl(x));
            else if (id == 105)
                storeField(r.releaseFadeMs, 1000.0 * x);
            else if (id == 106)
                storeField(r.pan, panFromControl(x));
            else if (id == 107)
                storeField(r.tuneSemitones, (x - 0.5) * 24.0);
            else
                return;
            // The tune is read at each note start; the rest is derived into the zones.
            if (id != 107)
                group->updateZones();
        }
        return;
    }

    switch (id)
    {
    case 1: storeField(s.glideTime, std::abs(x * 1000.0)); return;
    case 2: storeField(s.gainDb, gainFromControl(x)); break;
    case 3: storeField(s.pan, panFromControl(x)); break;
    case 4: storeField(s.lfoRate, std::abs(x + 0.001) * 20.0); break;
    case 5: storeField(s.lfoDepth, std::abs(x)); return;
    case 6: storeField(s.effectsLevel, std::abs(x)); return;
    case 7: storeField(s.velocityFloorDb, static_cast<int32_t>((x - 1.0) * 60.0)); break;
    case 8: storeField(s.velocityRangeDb, static_cast<int32_t>((x - 1.0) * 30.0)); break;
    case 9: instrument.setPitchWheel(static_cast<float>((x - 0.5) * 2.0)); return;
    case 11: storeField(s.fixedVelocity, static_cast<int32_t>(x * 127.0)); return;
    default: return;
    }
    instrument.applySettings();
}

double CControlBindings::readControlValue(const MGroup* group, int id) const
{
    const auto& s = instrument.settings;
    if (auto field = plainSetting(id))
        return loadField(s.*field);
    if (isGroupId(id))
    {
        if (group == nullptr)
            return 0.0;
        const auto& r = group->record;
        if (auto scale = envelopeScale(id))
            return 0.5 * loadField(r.*scale);
        switch (id)
        {
        case 100: return controlFromGain(loadField(r.gainDb));
        case 105: return loadField(r.releaseFadeMs) / 1000.0;
        case 106: return controlFromPan(loadField(r.pan));
        case 107: return (loadField(r.tuneSemitones) + 12.0) / 24.0;
        default: return 0.0;
        }
    }

    switch (id)
    {
    case 1: return loadField(s.glideTime) / 1000.0;
    case 2: return controlFromGain(loadField(s.gainDb));
    case 3: return controlFromPan(loadField(s.pan));
    case 4: return loadField(s.lfoRate) / 20.0;
    case 5: return loadField(s.lfoDepth);
    case 6: return loadField(s.effectsLevel);
    case 7: return loadField(s.velocityFloorDb) / 60.0 + 1.0;
    case 8: return loadField(s.velocityRangeDb) / 30.0 + 1.0;
    case 9: return instrument.pitchWheel() * 0.5 + 0.5;
    case 11: return loadField(s.fixedVelocity) / 127.0;
    default: return 0.0;
    }
}

double CControlBindings::defaultControlValue(int id) noexcept
{
    switch (id)
    {
    case 1: return 0.5;
    case 2: return unityGainControl;
    case 3: return 0.5;
    case 4: case 5: case 6: case 7: return 0.0;
    case 8: return 1.0;
    case 9: return 0.5;
    case 10: return 1.0;
    case 400: case 401: case 402: return 0.5;
    case 405: return 0.25;
    case 406: return 0.3;
    case 407: case 408: case 409: case 410: case 411: case 412: case 413: case 414: return 0.5;
    case 100: return unityGainControl;
    case 101: case 102: case 103: case 104: return 0.5;
    case 105: return 0.0;
    case 106: case 107: return 0.5;
    default: return -1.0;
    }
}

void CControlBindings::writeComboIndex(const std::vector<MGroup*>& groups, int id, int index)
{
    auto& s = instrument.settings;
    switch (id)
    {
    case 1: storeField(s.interpolation, index); return;
    case 2: storeField(s.velocityCurve, index); return;
    case 3: storeField(s.polyMode, index); return;
    case 4: storeField(s.lfoShape, index); break;
    case 5: storeField(s.lfoTarget, index); return;
    case 6: storeField(s.lfoDepthSource, index); return;
    case 7: storeField(s.filterType, index); break;
    case 200: storeField(s.delaySyncLeft, index); break;
    case 201: storeField(s.delaySyncRight, index); break;
    case 100:
        for (MGroup* g : groups)
            storeField(g->record.trigger, index);
        return;
    case 101:
        for (MGroup* g : groups)
            storeField(g->record.roundRobinMode, index);
        return;
    case 102:
        for (MGroup* g : groups)
            storeField(g->record.outputPair, juce::jmin(index, 15));
        return;
    default: return;
    }
    instrument.applySettings();
}

std::optional<int> CControlBindings::readComboIndex(const MGroup* group, int id) const
{
    const auto& s = instrument.settings;
    switch (id)
    {
    case 1: return loadField(s.interpolation);
    case 2: return loadField(s.velocityCurve);
    case 3: return loadField(s.polyMode);
    case 4: return loadField(s.lfoShape);
    case 5: return loadField(s.lfoTarget);
    case 6: return loadField(s.lfoDepthSource);
    case 7: return loadField(s.filterType);
    case 200: return loadField(s.delaySyncLeft);
    case 201: return loadField(s.delaySyncRight);
    case 100: return group != nullptr ? loadField(group->record.trigger) : 0;
    case 101: return group != nullptr ? loadField(group->record.roundRobinMode) : 0;
    case 102: return group != nullptr ? loadField(group->record.outputPair) : 0;
    default: return std::nullopt;
    }
}

void CControlBindings::writeToggle(const std::vector<MGroup*>& groups, int id, bool on)
{
    if (auto flag = effectSwitch(id))
    {
        storeField(instrument.settings.*flag, on ? 1 : 0);
        instrument.applySettings();
        return;
    }
    for (MGroup* g : groups)
    {
        if (id == 100)
            storeField(g->record.releaseTrigger, on ? 1 : 0);
        else if (id == 101)
            storeField(g->record.muted, on ? 1 : 0);
        else if (id == 102)
            commands.setGroupActive(indexOf(instrument, g), on);
    }
}

std::optional<bool> CControlBindings::readToggle(const MGroup* group, int id) const
{
    if (auto flag = effectSwitch(id))
        return loadField(instrument.settings.*flag) != 0;
    if (id < 100 || id > 102)
        return std::nullopt;
    if (group == nullptr)
        return false;
    if (id == 100)
        return loadField(group->record.releaseTrigger) != 0;
    if (id == 101)
        return loadField(group->record.muted) != 0;
    return instrument.isGroupActive(group);
}

std::optional<juce::String> CControlBindings::labelText(int id)
{
    switch (id)
    {
    case 1:
        return fileText(instrument.name);
    case 2:
        if (instrument.selectedGroup() == nullptr)
        {
            if (instrument.groupCount() == 0)
                return std::nullopt;
            instrument.selectGroup(0);
        }
        return fileText(instrument.selectedGroup()->name);
    case 3:
    {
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
