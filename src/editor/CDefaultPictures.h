#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures built into the plug-in, decoded anew at each call. Controls use
// them when the layout brings no picture of its own.
class CDefaultPictures
{
public:
    // 34 x 17: the released (left) and pressed (right) halves of an image button.
    static juce::Image imageButton();
    // 31 x 34: the fader thumb.
    static juce::Image faderThumb();
    // 2 x 14: the fully lit level meter bar.
    static juce::Image levelMeter();
    // 100 x 6000: 60 VU meter frames of 100 x 100, lowest level at the top.
    static juce::Image vuMeter();
    // 593 x 242: the player panel's background.
    static juce::Image panelBackground();
};
