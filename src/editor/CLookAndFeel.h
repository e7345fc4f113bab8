#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of every KX-17 window; installed as the desktop's default while a
// processor exists.
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                      int buttonX, int buttonY, int buttonW, int buttonH,
                      juce::ComboBox& box) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& bar) override;
};
