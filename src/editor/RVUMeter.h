#pragma once

#include "editor/RLevelMeter.h"

// A needle meter: a filmstrip of frames stacked top to bottom, from the lowest
// level (frame 0) to the maximum (the last frame).
class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter(const juce::Image& picture);

    // Re-cuts the strip into n frames (n > 1) and sizes the meter to one.
    void setFrameCount(int n);
    int frameCount() const noexcept { return stripFrames; }

    // The frame that paint draws for the current level.
    int currentFrame() const noexcept;

    void paint(juce::Graphics& g) override;

private:
    int frameHeight() const noexcept;

    int stripFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RVUMeter)
};
