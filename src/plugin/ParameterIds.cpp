/*
 * Builds host parameter ids from type codes and group indexes, rewriting them only for LV2 hosts.
 */
#include "ParameterIds.h"

namespace
{
juce::String forFormat(const juce::String& id, juce::AudioProcessor::WrapperType format)
{
    if (format != juce::AudioProcessor::wrapperType_LV2)
        return id;
    // For example, group 9 with code 107 gives "9 107", which becomes "p9_107".
    return "p" + id.replaceCharacter(' ', '_');
}
} // namespace

juce::String ParameterIds::forSetting(int typeCode, juce::AudioProcessor::WrapperType format)
{
    return forFormat(juce::String(typeCode), format);
}

juce::String ParameterIds::forGroupSetting(int groupIndex, int typeCode, juce::AudioProcessor::WrapperType format)
{
    return forFormat(juce::String(groupIndex) + " " + juce::String(typeCode), format);
}
