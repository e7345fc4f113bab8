#pragma once

#include <juce_core/juce_core.h>

class COSP;

namespace kx17
{
// How long the commands wait for an instrument to load.
constexpr int loadTimeoutMs = 5 * 60 * 1000;

// Runs the message loop until the processor's loader has finished: the load ends
// with a hand-over on the message thread, as in a host. False on the time-out.
bool waitForLoad(COSP& processor);

// The instrument a command names by its file and --preset, as the processor loads
// it (an InstrumentAddress's text): a SoundFont's preset BANK:PROGRAM, or its first
// without one. A --preset for any other file, or not BANK:PROGRAM, is a usage error.
juce::Result instrumentAddressOf(const juce::File& file, const juce::String& presetText, juce::String& address);

// Why the processor's last load failed, as its reader said.
juce::String whyTheLoadFailed(const COSP& processor);
} // namespace kx17
