/*
 * Connects a host switch to one 32-bit engine flag. valueChanged writes 1 or 0 into the restore's
 * held copy while a restore waits, then into the live flag, and asks the engine to re-derive its
 * settings and the editor to refresh. getValue reads back whichever copy is current.
 */
#include "COSPBoolParameter.h"

#include "engine/RecordField.h"
#include "plugin/COSP.h"
#include "plugin/ParameterIds.h"
#include "plugin/COSPParameter.h"

COSPBoolParameter::COSPBoolParameter(COSP& owner, int typeCode, const juce::String& parameterName, bool defaultValue,
                                     int32_t* targetFlag)
    : juce::AudioParameterBool(juce::ParameterID(ParameterIds::forSetting(typeCode, owner.wrapperType)), parameterName, defaultValue),
      processor(owner), target(targetFlag),
      heldTarget(targetFlag != nullptr ? owner.restoredValues().heldField(targetFlag, owner.instrument.settings) : nullptr)
{
}

void COSPBoolParameter::valueChanged(bool newValue)
{
    // May run on the audio thread: no allocation, no lock of our own.
    if (target != nullptr)
    {
        if (heldTarget != nullptr && processor.restoredValues().isHeld())
            storeField(*heldTarget, newValue ? 1 : 0);
        storeField(*target, newValue ? 1 : 0);
        processor.instrument.applySettings();
    }
    COSPParameter::refreshEditor(processor);
}

float COSPBoolParameter::getValue() const
{
    if (target == nullptr)
        return get() ? 1.0f : 0.0f;
    // While a restore is held, the host reads the restore's copy, so a value it just wrote reads
    // back before the load applies it.
    const int32_t* source = heldTarget != nullptr && processor.restoredValues().isHeld() ? heldTarget : target;
    return loadField(*source) != 0 ? 1.0f : 0.0f;
}
