#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary slider drawn from a filmstrip picture: the frame nearest below the
// value is drawn at its natural size. Mouse handling is the slider's own.
class CKnob : public juce::Slider
{
public:
    CKnob();

    // Cuts the picture into square frames along its longer side and sizes the
    // knob to one frame. A null picture leaves the knob without frames.
    void setImage(const juce::Image& image);
    // Re-cuts the picture into n equal frames along its strip (n > 0).
    void setFrameCount(int n);

    const juce::Image& getImage() const noexcept { return filmstrip; }
    int getFrameCount() const noexcept { return frameCount; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return verticalStrip; }

    // The frame that paint draws for the current value.
    int currentFrame();

    void paint(juce::Graphics& g) override;

private:
    bool hasFrames() const noexcept;

    juce::Image filmstrip;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool verticalStrip = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKnob)
};
