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

    const juce::Image& image() const noexcept { return filmstrip; }
    int frameCount() const noexcept { return stripFrames; }
    int frameWidth() const noexcept { return stripFrameWidth; }
    int frameHeight() const noexcept { return stripFrameHeight; }
    bool isVerticalStrip() const noexcept { return verticalStrip; }

    // The frame that paint draws for the current value.
    int currentFrame();

    void paint(juce::Graphics& g) override;

private:
    bool hasFrames() const noexcept;

    juce::Image filmstrip;
    int stripFrames = 0;
    int stripFrameWidth = 0;
    int stripFrameHeight = 0;
    bool verticalStrip = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKnob)
};
