/*
 * Sets one of a processor's automation parameters from a name and a value in the parameter's own
 * units. find walks getParameters() for the first exact name match; apply checks the value against
 * the parameter's range (0..1 for unranged ones) and only then sets it through
 * setValueNotifyingHost, normalising it first for ranged parameters.
 */
#include "kx17/ParameterAssignment.h"

namespace kx17
{
juce::AudioProcessorParameter* ParameterAssignment::find(juce::AudioProcessor& processor, const juce::String& name)
{
    // Names are compared as getName returns them with a 100-character limit; with duplicate names
    // the first parameter wins.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

ParameterAssignment::Result ParameterAssignment::apply(juce::AudioProcessor& processor, const juce::String& name, double value)
{
    auto* parameter = find(processor, name);
    if (parameter == nullptr)
        return { Outcome::noSuchName, "no parameter named '" + name + "'" };

    // A ranged parameter takes values in its own units; any other one only knows 0..1.
    float start = 0.0f, end = 1.0f;
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
    if (ranged != nullptr)
    {
        start = ranged->getNormalisableRange().start;
        end = ranged->getNormalisableRange().end;
    }
    // Example: a ranged parameter from 0 to 1000 refuses 1200 and leaves the parameter unchanged.
    if (value < start || value > end)
        return { Outcome::outOfRange, "parameter '" + name + "' takes values from " + juce::String(start) + " to "
                                          + juce::String(end) + ", not " + juce::String(value) };

    const float floatValue = static_cast<float>(value);
    // A ranged value is first mapped to 0..1 by its own range, so 250 in a linear 0..1000 range
    // becomes 0.25; an unranged value is already 0..1.
    parameter->setValueNotifyingHost(ranged != nullptr ? ranged->convertTo0to1(floatValue) : floatValue);
    return { Outcome::set, {} };
}
} // namespace kx17
