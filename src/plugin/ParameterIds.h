#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host parameter's id: its type code ("201"), with the group's index before it
// for a group's own parameter ("9 107"). An LV2 host knows each parameter by an
// IRI made from its id, and such a name may neither start with a digit nor hold a
// space: there the id starts with "p" and "_" stands for the space ("p9_107").
// Every other format keeps the ids as they are.
namespace ParameterIds
{
juce::String forSetting(int typeCode, juce::AudioProcessor::WrapperType format);
juce::String forGroupSetting(int groupIndex, int typeCode, juce::AudioProcessor::WrapperType format);
} // namespace ParameterIds
