#pragma once

#include "engine/GroupRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class COSP;

// A host-automatable float for one field of one group's GroupRecord. Groups come and
// go with the loaded instrument, so the group is looked up at every change; a group
// index the instrument does not have stores nothing.
class COSPGroupParameter : public juce::AudioParameterFloat
{
public:
    // The ID is the group index and the type code in decimal, one space apart ("0 100").
    COSPGroupParameter(COSP& processor, int typeCode, const juce::String& parameterName, const juce::String& unitLabel,
                       float minimum, float maximum, float defaultValue, int groupIndex);

    // The GroupRecord field a type code writes; null for codes that write nothing.
    static float GroupRecord::*fieldFor(int typeCode) noexcept;

protected:
    void valueChanged(float newValue) override;

private:
    // The group's field as a restore waiting for a load holds it, or else as the
    // engine holds it; while the groups are being replaced, or for a group the
    // instrument does not have, the last value shown.
    float getValue() const override;

    COSP& processor;
    int groupIndex;
    mutable std::atomic<float> lastShown { -1.0f };
    // Resolved from the type code once, so a change does not parse the ID.
    float GroupRecord::*field;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSPGroupParameter)
};
