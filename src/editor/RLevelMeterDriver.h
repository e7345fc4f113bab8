#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter;

// The one timer that lets every living meter of the process fall: 1 dB every
// 50 ms. It runs only while a meter exists.
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    static constexpr int intervalMs = 50;

    ~RLevelMeterDriver() override;

    void addMeter(RLevelMeter* meter);
    void removeMeter(RLevelMeter* meter);
    int meterCount() const;

    void timerCallback() override;

    JUCE_DECLARE_SINGLETON(RLevelMeterDriver, false)

private:
    RLevelMeterDriver() = default;

    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RLevelMeterDriver)
};
