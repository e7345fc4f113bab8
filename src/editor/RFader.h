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
    const juce::Image& getThumbImage() const noexcept { return thumbImage; }

    // Stores x clamped to 0..1; tells the delegate (with flag) when notify is set.
    void setValue(float x, bool flag, bool notify);
    float getValue() const noexcept { return value; }

    void setVertical(bool shouldBeVertical) noexcept { vertical = shouldBeVertical; }
    bool isVertical() const noexcept { return vertical; }

    void setDefaultValue(float v) noexcept { defaultValue = v; }
    float getDefaultValue() const noexcept { return defaultValue; }

    void setDelegate(RFaderDelegate* d) noexcept { delegate = d; }
    RFaderDelegate* getDelegate() const noexcept { return delegate; }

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

    juce::Image thumbImage;
    float value = 1.0f;
    int dragOffset = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RFader)
};
