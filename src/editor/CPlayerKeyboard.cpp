/*
 * Labels only the C keys (note numbers divisible by 12) with sharps and an octave counted from the
 * component's middle-C octave, unless labels are turned off.
 */
#include "editor/CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard(juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent(keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
}

void CPlayerKeyboard::setShowNoteLabels(bool shouldShow)
{
    showNoteLabels = shouldShow;
    repaint();
}

juce::String CPlayerKeyboard::getWhiteNoteText(int midiNoteNumber)
{
    if (!showNoteLabels || midiNoteNumber % 12 != 0)
        return {};
    return juce::MidiMessage::getMidiNoteName(midiNoteNumber, true, true, getOctaveForMiddleC());
}
