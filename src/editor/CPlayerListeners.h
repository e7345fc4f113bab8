#pragma once

#include "editor/RFaderDelegate.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <type_traits>

// The editor's listener roles that the player panel hands to the controls it
// builds. Any role may be null; a panel without an editor has none.
struct CPlayerListeners
{
    juce::MidiKeyboardState::Listener* keyboard = nullptr;
    juce::Slider::Listener* slider = nullptr;
    juce::Button::Listener* button = nullptr;
    juce::ComboBox::Listener* comboBox = nullptr;
    RFaderDelegate* fader = nullptr;
    juce::MouseListener* mouse = nullptr;

    // Every role that the editor's class takes on; the roles it lacks stay null.
    template <typename Editor>
    static CPlayerListeners of(Editor* editor) noexcept
    {
        CPlayerListeners l;
        if (editor == nullptr)
            return l;
        if constexpr (std::is_base_of_v<juce::MidiKeyboardState::Listener, Editor>)
            l.keyboard = editor;
        if constexpr (std::is_base_of_v<juce::Slider::Listener, Editor>)
            l.slider = editor;
        if constexpr (std::is_base_of_v<juce::Button::Listener, Editor>)
            l.button = editor;
        if constexpr (std::is_base_of_v<juce::ComboBox::Listener, Editor>)
            l.comboBox = editor;
        if constexpr (std::is_base_of_v<RFaderDelegate, Editor>)
            l.fader = editor;
        if constexpr (std::is_base_of_v<juce::MouseListener, Editor>)
            l.mouse = editor;
        return l;
    }
};
