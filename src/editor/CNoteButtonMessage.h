#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

// Carries one incoming MIDI message from the audio thread to the editor, which
// shows it on its controls.
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage(const juce::MidiMessage& m) : message(m) {}

    const juce::MidiMessage message;
};
