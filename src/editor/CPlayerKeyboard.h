#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The player's on-screen keyboard; can name every C key with its octave.
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& keyboardState);

    void setShowNoteLabels(bool shouldShow);
    bool showsNoteLabels() const noexcept { return showNoteLabels; }

    juce::String getWhiteNoteText(int midiNoteNumber) override;

private:
    bool showNoteLabels = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerKeyboard)
};
