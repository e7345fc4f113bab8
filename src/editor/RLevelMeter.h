#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A level meter drawn from a picture of its fully lit bar. The level jumps up at
// once and falls 1 dB per tick of the shared RLevelMeterDriver.
class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter(const juce::Image& picture);
    ~RLevelMeter() override;

    // The meter takes the picture's size; a picture wider than high makes it horizontal.
    void setImage(const juce::Image& picture);
    const juce::Image& image() const noexcept { return meterImage; }

    void raiseLevel(float dB);
    // Linear gain; silence and anything under -100 dB count as -100 dB.
    void raiseGain(float gain);
    // One tick of decay: 1 dB down while the level is at or above the minimum.
    void decayStep();

    void setMinimumDb(float v);
    // Taken only while the current maximum is above the minimum.
    void setMaximumDb(float v);
    void setLedMode(bool shouldUseLedMode);

    float levelDb() const noexcept { return shownLevelDb; }
    float minimumDb() const noexcept { return rangeMinimumDb; }
    float maximumDb() const noexcept { return rangeMaximumDb; }
    bool isLedMode() const noexcept { return ledMode; }
    bool isHorizontal() const noexcept { return horizontal; }

    // How much of the scale the level fills: 0 at or below the minimum, 1 at or above the maximum.
    float litFraction() const noexcept;
    // How far the level lies below the maximum, as a part of the scale: 0..1.
    float fractionBelowMaximum() const noexcept;

    void paint(juce::Graphics& g) override;

protected:
    juce::Image meterImage;
    bool ledMode = false;
    bool horizontal = false;
    float rangeMinimumDb = -30.0f;
    float rangeMaximumDb = 0.0f;
    float shownLevelDb = -30.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RLevelMeter)
};
