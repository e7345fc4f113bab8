/*
 * Builds and lays out the loading overlay. The spinner sits a little above the middle, the hint
 * label is below it and the progress bar is below that, all on a filled background whose colour
 * setThemeColour also uses to derive the text and bar colours.
 */
#include "editor/CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    setOpaque(false);
    hint.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(progressDisplay);
    addAndMakeVisible(hint);
    addAndMakeVisible(busySpinner);
}

void CLoadingComponent::setThemeColour(juce::Colour c)
{
    background = c;
    // The hint contrasts more strongly than the bar's fill, and the bar's track takes the
    // background colour itself, so an empty bar blends into the panel.
    hint.setColour(juce::Label::textColourId, c.contrasting(0.7f));
    progressDisplay.setColour(juce::ProgressBar::foregroundColourId, c.contrasting(0.5f));
    progressDisplay.setColour(juce::ProgressBar::backgroundColourId, c);
    repaint();
}

void CLoadingComponent::resized()
{
    const int width = getWidth();
    // For a 400 x 300 panel, the spinner goes to (175, 87), the hint to y 147 at full width, and
    // the bar to (50, 207) at 300 wide.
    busySpinner.setBounds((width - 50) / 2, (getHeight() - 125) / 2, 50, 50);
    hint.setBounds(0, busySpinner.getBottom() + 10, width, 50);
    progressDisplay.setBounds(50, hint.getBottom() + 10, width - 100, 25);
}

void CLoadingComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
}
