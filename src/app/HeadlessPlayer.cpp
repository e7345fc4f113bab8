/*
 * Runs the plug-in's standalone holder without a window and reports what it plays through. The
 * constructor decides once, from the saved audio setup, whether every MIDI input should play. That
 * flag goes to the holder and is kept so that the destructor can switch those inputs off again
 * before the holder is destroyed. After the holder exists, the constructor tries to open a JACK
 * MIDI port, which happens only when the current device is a JACK device. Bytes arriving on that
 * port reach the holder's player through jackMidiReceived.
 */
#include "HeadlessPlayer.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
constexpr const char* audioSetupKey = "audioSetup"; // where the window's Audio/MIDI Settings keep the devices
constexpr const char* jackMidiPortName = "midi_in";

// True only when the stored setup XML has a MIDIINPUT child. It is false when there is no stored
// setup at all, as on a first start.
bool settingsNameMidiInputs(juce::PropertySet& settings)
{
    const auto setup = settings.getXmlValue(audioSetupKey);
    return setup != nullptr && setup->getChildByName("MIDIINPUT") != nullptr;
}
} // namespace

HeadlessPlayer::HeadlessPlayer(juce::PropertySet& settings)
    : playsEveryMidiInput(!settingsNameMidiInputs(settings))
{
    // The holder borrows the settings (false: no ownership) and gets no preferred device, no setup
    // options and no channel configuration. It also gets playsEveryMidiInput as its flag for
    // opening MIDI devices automatically.
    holder = std::make_unique<juce::StandalonePluginHolder>(&settings, false, juce::String(), nullptr,
                                                            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                            playsEveryMidiInput);
    // Must follow the holder's creation, because openJackMidi asks the holder's device manager
    // which device opened.
    openJackMidi();
}

HeadlessPlayer::~HeadlessPlayer()
{
    // Closed first, so that no JACK callback reaches holder->player while inputs are being
    // disabled or the holder is being destroyed.
    jackMidi.close();
    // The inputs opened only because none was chosen stay unchosen in the settings.
    if (playsEveryMidiInput)
    {
        // Runs before holder.reset(), so the holder is destroyed with these inputs already off.
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            holder->deviceManager.setMidiInputDeviceEnabled(input.identifier, false);
    }
    holder.reset();
}

void HeadlessPlayer::openJackMidi()
{
    auto* device = holder->deviceManager.getCurrentAudioDevice();
    // With no device or a non-JACK device, jackMidiNote stays empty and describe() adds nothing
    // about JACK.
    if (device == nullptr || device->getTypeName() != "JACK")
        return;
    const auto clientName = juce::String(JucePlugin_Name) + " MIDI";
    // An empty failure text means the port opened; *this then receives its bytes through
    // jackMidiReceived.
    const auto failure = jackMidi.open(clientName.toStdString(), jackMidiPortName, *this);
    jackMidiNote = failure.empty() ? "JACK MIDI in " + juce::String(jackMidi.portName())
                                   : "no JACK MIDI input: " + juce::String(failure);
}

juce::String HeadlessPlayer::describe() const
{
    auto* device = holder->deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return "no audio device";
    juce::StringArray parts;
    parts.add(device->getTypeName() + " \"" + device->getName() + "\", "
              + juce::String(juce::roundToInt(device->getCurrentSampleRate())) + " Hz, "
              + juce::String(device->getCurrentBufferSizeSamples()) + " samples");
    const auto midiInputs = juce::MidiInput::getAvailableDevices();
    int enabled = 0;
    for (const auto& input : midiInputs)
        enabled += holder->deviceManager.isMidiInputDeviceEnabled(input.identifier) ? 1 : 0;
    // With automatic opening, the count is of the inputs present now, since later ones join too;
    // otherwise it counts the enabled ones. For example, with 3 devices and 1 enabled, the text is
    // "1 chosen MIDI inputs".
    parts.add(playsEveryMidiInput ? "every MIDI input (" + juce::String(midiInputs.size()) + " now)"
                                  : juce::String(enabled) + " chosen MIDI inputs");
    if (jackMidiNote.isNotEmpty())
        parts.add(jackMidiNote);
    return parts.joinIntoString("; ");
}

bool HeadlessPlayer::hasAudioDevice() const
{
    return holder->deviceManager.getCurrentAudioDevice() != nullptr;
}

void HeadlessPlayer::saveState()
{
    holder->savePluginState();
}

void HeadlessPlayer::jackMidiReceived(const std::uint8_t* bytes, std::size_t size)
{
    // The bytes become one MidiMessage, stamped with the current time in seconds (the millisecond
    // counter times 0.001). The null source means no juce::MidiInput sent it.
    holder->player.handleIncomingMidiMessage(nullptr, juce::MidiMessage(bytes, static_cast<int>(size),
                                                                        juce::Time::getMillisecondCounterHiRes() * 0.001));
}
