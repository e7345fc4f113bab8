#include "COSPParameter.h"

#include "engine/ControlTable.h"
#include "engine/RecordField.h"
#include "plugin/COSP.h"
#include "plugin/ParameterIds.h"

#include <cmath>

namespace
{
juce::NormalisableRange<float> makeRange(int typeCode, float minimum, float maximum)
{
    juce::NormalisableRange<float> range(minimum, maximum);
    // The knobs with a finer low end have parameters with one too.
    if (const auto* row = ControlTable::find(ControlKind::knob, typeCode); row != nullptr && row->lowEndSkew)
        range.skew = 0.2f; // host value p maps to minimum + (maximum - minimum) * p^5
    return range;
}
} // namespace

COSPParameter::COSPParameter(COSP& owner, int typeCode, const juce::String& parameterName, const juce::String& unitLabel,
                             float minimum, float maximum, float defaultValue, float* targetField, float scale)
    : juce::AudioParameterFloat(juce::ParameterID(ParameterIds::forSetting(typeCode, owner.wrapperType)), parameterName,
                                makeRange(typeCode, minimum, maximum), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(unitLabel)),
      processor(owner), target(targetField),
      heldTarget(targetField != nullptr ? owner.restoredValues().heldField(targetField, owner.instrument.settings) : nullptr),
      storedScale(scale)
{
}

void COSPParameter::valueChanged(float newValue)
{
    // May run on the audio thread: no allocation, no lock of our own. A host value
    // that is not a number changes nothing.
    if (target != nullptr && std::isfinite(newValue))
    {
        // The held copy first: a load that ends meanwhile applies it.
        if (heldTarget != nullptr && processor.restoredValues().isHeld())
            storeField(*heldTarget, newValue * storedScale);
        storeField(*target, newValue * storedScale);
        processor.instrument.applySettings();
    }
    refreshEditor(processor);
}

float COSPParameter::getValue() const
{
    const float* source = heldTarget != nullptr && processor.restoredValues().isHeld() ? heldTarget : target;
    const float engineValue = source != nullptr ? loadField(*source) / storedScale : get();
    if (!std::isfinite(engineValue))
        return static_cast<const juce::AudioProcessorParameter&>(*this).getDefaultValue();
    return convertTo0to1(getNormalisableRange().snapToLegalValue(engineValue));
}

void COSPParameter::refreshEditor(COSP& owner) noexcept
{
    owner.notifyEditorOfChange();
}
