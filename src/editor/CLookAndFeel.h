#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of every KX-17 window; installed as the desktop's default while a
// processor exists.
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel() = default;
};
