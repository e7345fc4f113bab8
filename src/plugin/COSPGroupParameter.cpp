#include "COSPGroupParameter.h"

#include "engine/ControlTable.h"
#include "engine/MGroup.h"
#include "engine/RecordField.h"
#include "plugin/COSP.h"
#include "plugin/ParameterIds.h"
#include "plugin/COSPParameter.h"

#include <cmath>

COSPGroupParameter::COSPGroupParameter(COSP& owner, int typeCode, const juce::String& parameterName,
                                       const juce::String& unitLabel, float minimum, float maximum,
                                       float defaultValue, int index)
    : juce::AudioParameterFloat(juce::ParameterID(ParameterIds::forGroupSetting(index, typeCode, owner.wrapperType)), parameterName,
                                juce::NormalisableRange<float>(minimum, maximum), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(unitLabel)),
      processor(owner), groupIndex(index), field(fieldFor(typeCode))
{
}

float GroupRecord::*COSPGroupParameter::fieldFor(int typeCode) noexcept
{
    const auto* row = ControlTable::find(ControlKind::knob, typeCode);
    return row != nullptr && row->host.section == HostSection::group ? row->groupFloat : nullptr;
}

void COSPGroupParameter::valueChanged(float newValue)
{
    // May run on the audio thread: no allocation, and the processor only tries its
    // lock. While an instrument loads its groups are being replaced: the value
    // applies to nothing (the loaded groups bring their own).
    if (field != nullptr && std::isfinite(newValue))
    {
        // A restore waiting for a load applies its group values with this one.
        if (auto* held = processor.restoredValues().group(groupIndex))
            storeField(held->*field, newValue);
        processor.writeGroupSetting(groupIndex, field, newValue);
    }
    COSPParameter::refreshEditor(processor);
}

float COSPGroupParameter::getValue() const
{
    float engineValue = 0.0f;
    bool known = false;
    if (const auto* held = field != nullptr ? processor.restoredValues().group(groupIndex) : nullptr)
    {
        engineValue = loadField(held->*field);
        known = true;
    }
    else
        known = field != nullptr && processor.readGroupSetting(groupIndex, field, engineValue);
    if (known && std::isfinite(engineValue))
    {
        const float shown = convertTo0to1(getNormalisableRange().snapToLegalValue(engineValue));
        lastShown.store(shown, std::memory_order_relaxed);
        return shown;
    }
    const float shown = lastShown.load(std::memory_order_relaxed);
    return shown >= 0.0f ? shown : static_cast<const juce::AudioProcessorParameter&>(*this).getDefaultValue();
}
