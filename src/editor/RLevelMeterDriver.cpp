/*
 * Runs one process-wide timer that calls decayStep on each registered meter; meters register
 * themselves, and the timer stops when none remain.
 */
#include "editor/RLevelMeterDriver.h"

#include "editor/RLevelMeter.h"

JUCE_IMPLEMENT_SINGLETON(RLevelMeterDriver)

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    // Afterwards meters destroyed later find no driver to unregister from.
    clearSingletonInstance();
}

void RLevelMeterDriver::addMeter(RLevelMeter* meter)
{
    const juce::ScopedLock sl(lock);
    meters.addIfNotAlreadyThere(meter);
    if (!isTimerRunning())
        startTimer(intervalMs);
}

void RLevelMeterDriver::removeMeter(RLevelMeter* meter)
{
    const juce::ScopedLock sl(lock);
    meters.removeFirstMatchingValue(meter);
    if (meters.isEmpty())
        stopTimer();
}

int RLevelMeterDriver::meterCount() const
{
    const juce::ScopedLock sl(lock);
    return meters.size();
}

void RLevelMeterDriver::timerCallback()
{
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            // The lock covers only fetching a meter, not decayStep, and the size is read afresh
            // each pass.
            const juce::ScopedLock sl(lock);
            if (i >= meters.size())
                break;
            meter = meters.getUnchecked(i);
        }
        meter->decayStep();
    }
}
