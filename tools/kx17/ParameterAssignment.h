#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx17
{
// Sets a processor's automation parameter by its name, to a value in the
// parameter's own range, the way a host's automation would.
class ParameterAssignment
{
public:
    enum class Outcome
    {
        set,
        noSuchName,
        outOfRange
    };

    struct Result
    {
        Outcome outcome;
        juce::String message;  // one line, for anything but `set`
    };

    static Result apply(juce::AudioProcessor& processor, const juce::String& name, double value);

private:
    static juce::AudioProcessorParameter* find(juce::AudioProcessor& processor, const juce::String& name);
};
} // namespace kx17
