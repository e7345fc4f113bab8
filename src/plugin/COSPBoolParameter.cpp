#include "COSPBoolParameter.h"

#include "engine/RecordField.h"
#include "plugin/COSP.h"
#include "plugin/ParameterIds.h"
#include "plugin/COSPParameter.h"

COSPBoolParameter::COSPBoolParameter(COSP& owner, int typeCode, const juce::String& parameterName, bool defaultValue,
                                     int32_t* targetFlag)
    : juce::AudioParameterBool(juce::ParameterID(ParameterIds::forSetting(typeCode, owner.wrapperType)), parameterName, defaultValue),
      processor(owner), target(targetFlag)
{
}

void COSPBoolParameter::valueChanged(bool newValue)
{
    // May run on the audio thread: no allocation, no lock of our own.
    if (target != nullptr)
    {
        storeField(*target, newValue ? 1 : 0);
        processor.instrument.applySettings();
    }
    COSPParameter::refreshEditor(processor);
}

float COSPBoolParameter::getValue() const
{
    if (target == nullptr)
        return get() ? 1.0f : 0.0f;
    return loadField(*target) != 0 ? 1.0f : 0.0f;
}
