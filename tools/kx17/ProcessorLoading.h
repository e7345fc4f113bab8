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

// Why the processor's last load failed, as its reader said.
juce::String whyTheLoadFailed(const COSP& processor);
} // namespace kx17
