#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class COSP;

// A host-automatable switch that writes 1 or 0 into one 32-bit flag of the engine's
// InstrumentSettings and lets the engine re-derive what depends on it.
class COSPBoolParameter : public juce::AudioParameterBool
{
public:
    // The ID is the type code in decimal.
    COSPBoolParameter(COSP& processor, int typeCode, const juce::String& parameterName, bool defaultValue, int32_t* target);

protected:
    void valueChanged(bool newValue) override;

private:
    // The host reads the engine's flag itself.
    float getValue() const override;

    COSP& processor;
    int32_t* target;
    // The flag's copy while a restore waits for a load (COSPParameter).
    int32_t* heldTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSPBoolParameter)
};
