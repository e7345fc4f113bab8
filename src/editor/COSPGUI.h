#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class COSP;

// The plug-in window. Incoming MIDI reaches it as posted CNoteButtonMessages and,
// once a player panel with a keyboard exists, through that keyboard's state.
class COSPGUI : public juce::AudioProcessorEditor,
                public juce::MessageListener,
                public juce::AsyncUpdater
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;

    explicit COSPGUI(COSP& processor);
    ~COSPGUI() override;

    void paint(juce::Graphics& g) override;
    void handleMessage(const juce::Message& message) override;
    // Engine settings or active groups changed on some thread: refresh the controls.
    void handleAsyncUpdate() override;

    // The keyboard state of the player panel, or null while there is none.
    juce::MidiKeyboardState* getKeyboardState() noexcept { return nullptr; }

    // Incoming MIDI messages that reached this window, for the controls that show them.
    int receivedMidiCount() const noexcept { return midiMessagesReceived; }

private:
    COSP& processor;
    int midiMessagesReceived = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSPGUI)
};
