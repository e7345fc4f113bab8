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

// Why a load failed, as far as the first bytes of the file tell.
juce::String whyTheLoadFailed(const juce::File& file);

// True when the file opens and starts as an instrument file does.
bool startsLikeAnInstrument(const juce::File& file);
} // namespace kx17
