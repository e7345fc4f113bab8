/*
 * Bridges the processor's peak levels into the editor's meters: refreshMeters reads every entry,
 * raises the matching meters, then clears the processor's peaks.
 */
#include "editor/MeterRefresh.h"

#include "editor/CLayoutAttributes.h"
#include "editor/RLevelMeter.h"
#include "plugin/COSP.h"

#include <array>

void raiseMetersFromPeaks(const juce::Array<RLevelMeter*>& meters, const float* peaks)
{
    for (auto* meter : meters)
    {
        const juce::var& id = meter->getProperties()[LayoutKey::controlId];
        // Only a numeric property counts as an id; any other meter is skipped.
        if (!id.isInt() && !id.isInt64() && !id.isDouble())
            continue;
        const int controlId = static_cast<int>(id);
        // Id n reads peaks[n - 1], so id 34 takes the last entry.
        if (controlId >= 1 && controlId <= meterPeakCount)
            meter->raiseGain(peaks[controlId - 1]);
    }
}

void refreshMeters(const juce::Array<RLevelMeter*>& meters, COSP& processor)
{
    std::array<float, meterPeakCount> peaks{};
    for (int i = 0; i < meterPeakCount; ++i)
        peaks[static_cast<std::size_t>(i)] = processor.meterLevel(i);
    raiseMetersFromPeaks(meters, peaks.data());
    processor.clearMeters();
}
