/*
 * Shows a dB level from a picture of the lit bar: raiseLevel only moves it up, the shared driver's
 * ticks call decayStep to move it down, and paint draws the part that litFraction or
 * fractionBelowMaximum selects.
 */
#include "editor/RLevelMeter.h"

#include "editor/RLevelMeterDriver.h"

#include <cmath>

RLevelMeter::RLevelMeter(const juce::Image& picture)
{
    setOpaque(false);
    setImage(picture);
    // A new meter starts full and falls.
    raiseLevel(0.0f);
    // Registering is what makes the meter fall; the destructor unregisters it while a driver
    // exists.
    RLevelMeterDriver::getInstance()->addMeter(this);
}

RLevelMeter::~RLevelMeter()
{
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter(this);
}

void RLevelMeter::setImage(const juce::Image& picture)
{
    meterImage = picture;
    horizontal = meterImage.getWidth() > meterImage.getHeight();
    setSize(meterImage.getWidth(), meterImage.getHeight());
    repaint();
}

void RLevelMeter::raiseLevel(float dB)
{
    if (dB > shownLevelDb)
    {
        shownLevelDb = dB;
        repaint();
    }
}

void RLevelMeter::raiseGain(float gain)
{
    float dB = -100.0f;
    if (gain > 0.0f)
        dB = juce::jmax(-100.0f, 20.0f * std::log10(gain));
    raiseLevel(dB);
}

void RLevelMeter::decayStep()
{
    // The level can end up to 1 dB below the minimum, where it then stays.
    if (shownLevelDb >= rangeMinimumDb)
    {
        shownLevelDb -= 1.0f;
        repaint();
    }
}

void RLevelMeter::setMinimumDb(float v)
{
    rangeMinimumDb = v;
    repaint();
}

void RLevelMeter::setMaximumDb(float v)
{
    if (rangeMaximumDb > rangeMinimumDb)
    {
        rangeMaximumDb = v;
        repaint();
    }
}

void RLevelMeter::setLedMode(bool shouldUseLedMode)
{
    ledMode = shouldUseLedMode;
    repaint();
}

float RLevelMeter::litFraction() const noexcept
{
    const float range = rangeMaximumDb - rangeMinimumDb;
    if (range <= 0.0f)
        return shownLevelDb >= rangeMaximumDb ? 1.0f : 0.0f;
    // With the default -30..0 dB, a level of -6 dB lights 0.8 of the scale.
    return juce::jlimit(0.0f, 1.0f, (shownLevelDb - rangeMinimumDb) / range);
}

float RLevelMeter::fractionBelowMaximum() const noexcept
{
    const float range = rangeMaximumDb - rangeMinimumDb;
    if (range <= 0.0f)
        return shownLevelDb >= rangeMaximumDb ? 0.0f : 1.0f;
    return juce::jlimit(0.0f, 1.0f, (rangeMaximumDb - shownLevelDb) / range);
}

void RLevelMeter::paint(juce::Graphics& g)
{
    if (!meterImage.isValid())
        return;

    const int w = meterImage.getWidth();
    const int h = meterImage.getHeight();
    g.setOpacity(1.0f);

    if (ledMode)
    {
        // The whole picture is drawn, its opacity rather than its extent following the level.
        g.setOpacity(1.0f - fractionBelowMaximum());
        g.drawImageAt(meterImage, 0, 0);
    }
    else if (horizontal)
    {
        const int shown = static_cast<int>(static_cast<float>(w) * litFraction());
        g.drawImage(meterImage, 0, 0, shown, h, 0, 0, shown, h);
    }
    else
    {
        // The bar is uncovered from the bottom: rows e..h are lit.
        const int e = static_cast<int>(static_cast<float>(h) * fractionBelowMaximum());
        g.drawImage(meterImage, 0, e, w, h - e, 0, e, w, h - e);
    }
}
