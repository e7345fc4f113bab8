#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class COSP;

// A host-automatable float that writes straight into one field of the engine's
// InstrumentSettings and lets the engine re-derive what depends on it. The host
// always reads the field itself, so after a load, a restore or an edit in the
// window it sees what the engine holds, without anything being written back; while
// a restore waits for a load, it reads and writes what the restore holds.
class COSPParameter : public juce::AudioParameterFloat
{
public:
    // The ID is the type code in decimal. storedScale multiplies the value on its way
    // into the field, for fields kept in a finer unit than the host sees.
    COSPParameter(COSP& processor, int typeCode, const juce::String& parameterName, const juce::String& unitLabel,
                  float minimum, float maximum, float defaultValue, float* target, float storedScale = 1.0f);


    // Asks an open editor to refresh its controls (lock-free, coalesced).
    static void refreshEditor(COSP& processor) noexcept;

protected:
    void valueChanged(float newValue) override;

private:
    float getValue() const override;

    COSP& processor;
    float* target;
    // The field's copy while a restore waits for a load; null when a restore
    // leaves the field to the instrument.
    float* heldTarget;
    float storedScale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSPParameter)
};
