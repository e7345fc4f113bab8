#pragma once

#include <JackMidiInput.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace juce
{
class StandalonePluginHolder;
}

// The application without its window: the processor on the audio device and the
// MIDI inputs the saved settings name, exactly as the window would open them.
// Nobody can choose MIDI inputs here, so when the settings name none it plays
// from every input the system has, including those plugged in later, and forgets
// that choice again when it closes. Through JACK it also takes notes from a JACK
// MIDI port of its own.
class HeadlessPlayer final : private platform::JackMidiInput::Receiver
{
public:
    explicit HeadlessPlayer(juce::PropertySet& settings);
    ~HeadlessPlayer() override;

    // What it plays through, for the line the application prints at its start.
    juce::String describe() const;
    bool hasAudioDevice() const;
    // Keeps the instrument and its settings for the next start, as closing the window does.
    void saveState();

private:
    void jackMidiReceived(const std::uint8_t* bytes, std::size_t size) override;
    void openJackMidi();

    const bool playsEveryMidiInput;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    juce::String jackMidiNote;
    // Last member: it stops delivering before the processor goes.
    platform::JackMidiInput jackMidi;
};
