#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RFaderDelegate;

// A fader whose thumb is a picture. The thumb's top (or left) edge travels over
// the fader's length less the thumb's; value 1 is at the top (or the right).
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();

    void setThumbImage(const juce::Image& image);
    const juce::Image& thumbImage() const noexcept { return thumbPicture; }

    // Stores x clamped to 0..1; tells the delegate (with flag) when notify is set.
    void setValue(float x, bool flag, bool notify);
    float value() const noexcept { return faderValue; }

    void setVertical(bool shouldBeVertical) noexcept { vertical = shouldBeVertical; }
    bool isVertical() const noexcept { return vertical; }

    void setDefaultValue(float v) noexcept { defaultFaderValue = v; }
    float defaultValue() const noexcept { return defaultFaderValue; }

    void setDelegate(RFaderDelegate* d) noexcept { faderDelegate = d; }
    RFaderDelegate* delegate() const noexcept { return faderDelegate; }

    // Pixels the thumb can travel; the whole length without a thumb picture.
    int travelLength() const noexcept;
    // Offset of the thumb's top (or left) edge, as painted.
    int thumbOffset() const noexcept;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

private:
    int thumbLength() const noexcept;
    // Stores a user's finished change (click, wheel, double-click).
    void commitValue(float x);

    juce::Image thumbPicture;
    float faderValue = 1.0f;
    int dragOffset = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultFaderValue = 1.0f;
    RFaderDelegate* faderDelegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RFader)
};
