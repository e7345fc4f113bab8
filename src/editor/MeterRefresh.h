#pragma once

#include <juce_core/juce_core.h>

class COSP;
class RLevelMeter;

// The editor's meter refresh, every 50 ms on the message thread: each meter whose
// control id (component property "2") is 1..34 is raised to the peak of that
// meter entry of the processor; meters with any other id are left alone.
constexpr int meterPeakCount = 34;

// Raises the meters from the given peaks (linear gains, meterPeakCount entries).
void raiseMetersFromPeaks(const juce::Array<RLevelMeter*>& meters, const float* peaks);

// Takes the processor's peaks into the meters and starts the peaks again from zero.
void refreshMeters(const juce::Array<RLevelMeter*>& meters, COSP& processor);
