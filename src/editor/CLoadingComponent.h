#pragma once

#include "editor/CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The overlay that covers the editor while an instrument loads: a spinner, a
// hint and a progress bar on a plain background.
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();

    // Colours the background and, in contrast to it, the hint and the bar.
    void setThemeColour(juce::Colour c);
    juce::Colour backgroundColour() const noexcept { return background; }

    juce::ProgressBar& progressBar() noexcept { return progressDisplay; }
    juce::Label& hintLabel() noexcept { return hint; }
    CSpinner& spinner() noexcept { return busySpinner; }

    void resized() override;
    void paint(juce::Graphics& g) override;

    // Written by the processor's load progress; -1 shows the bar as busy without a figure.
    double progress = -1.0;

private:
    juce::ProgressBar progressDisplay{progress};
    juce::Label hint{"Hint", "Please wait..."};
    CSpinner busySpinner;
    juce::Colour background{0xffd3d3d3};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CLoadingComponent)
};
