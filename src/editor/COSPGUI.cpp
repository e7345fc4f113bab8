#include "COSPGUI.h"

#include "CNoteButtonMessage.h"
#include "plugin/COSP.h"

COSPGUI::COSPGUI(COSP& owner)
    : juce::AudioProcessorEditor(owner), processor(owner)
{
    setSize(defaultWidth, defaultHeight);
}

COSPGUI::~COSPGUI() = default;

void COSPGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::lightgrey);
}

void COSPGUI::handleMessage(const juce::Message& message)
{
    if (dynamic_cast<const CNoteButtonMessage*>(&message) != nullptr)
        ++midiMessagesReceived;
}

void COSPGUI::handleAsyncUpdate()
{
    repaint();
}
