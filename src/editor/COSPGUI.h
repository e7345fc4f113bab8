#pragma once

#include "editor/CControlBindings.h"
#include "editor/CEngineCommandSender.h"
#include "editor/CLoadingComponent.h"
#include "editor/CPlayerGUI.h"
#include "editor/RFaderDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class COSP;

// The plug-in window. It shows the loaded instrument's player panel, built from
// the instrument's own layout, and is the one listener of every control on it:
// gestures become engine settings through the control bindings, and the settings
// come back into the controls on every refresh. Around the panel it keeps the
// loading overlay, the panel shown when the library is empty, the instrument and
// group menus, the file choosers and the meter refresh. Message thread only,
// except where a method says otherwise.
class COSPGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                public juce::MessageListener,
                public juce::MultiTimer
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;
    enum TimerId
    {
        meterTimer = 1,
        loadingTimer = 2,
        instrumentMenuTimer = 3 // a click on the instrument name waits to see whether a second follows
    };
    static constexpr int meterPeriodMs = 50;
    static constexpr int loadingDelayMs = 1000;

    explicit COSPGUI(COSP& processorToEdit);
    ~COSPGUI() override;

    // After each successful load: rebuilds the player from the instrument's layout,
    // takes its size and refreshes every control from the engine. A layout that does
    // not build is reported, and the standard player stands in for it.
    void instrumentLoaded();
    // A load failed: the message box says so, and a window that has no player yet
    // shows the standard one, with the instrument menu, instead of an empty panel.
    void loadFailed(const juce::String& problem);
    // The standard player with the reason its own could not be shown above it.
    void showStandardPlayer(const juce::String& problem);
    // The line above a standard player that stands in; hidden otherwise.
    juce::Label& problemLabel() noexcept { return problemNotice; }

    // A load was asked for: from now until it is over the loader may delete the
    // groups, so the player takes no input and no control reaches the instrument.
    // The overlay follows if the load takes longer than a second.
    void loadStarted();
    // The load is over (whether it succeeded or not): the overlay goes and the
    // player takes input again, unless a newer load is on its way.
    void loadEnded();

    // The loading overlay, shown only when a load takes longer than a second.
    CLoadingComponent& loadingOverlay() noexcept { return *loadingPanel; }
    void restartLoadingTimer();
    void showLoadingOverlay();
    void hideLoadingOverlay();
    bool isLoadingOverlayShown() const noexcept { return loadingPanel->getParentComponent() == this; }

    // At most one message box over the window: a newer report takes over the open
    // box (its text, or the whole box when its title differs) instead of stacking
    // another top-level window on the desktop. It closes with the window.
    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text);
    juce::AlertWindow* messageBox() noexcept { return openMessageBox.get(); }

    CPlayerGUI& playerPanel() noexcept { return *playerComponent; }
    // The error of the instrument's layout that the standard player stands in for;
    // empty when the instrument's own player is shown.
    const CPlayerGUI::LayoutError& instrumentLayoutError() const noexcept { return instrumentLayoutProblem; }
    // The panel offering "Choose folder..." when the library was empty; null otherwise.
    juce::Component* noInstrumentsPanel() noexcept { return emptyLibraryPanel.get(); }
    // The on-screen keyboards' state. The processor feeds incoming MIDI into it on
    // the audio thread; notes arriving there are shown but not sent back.
    juce::MidiKeyboardState* keyboardState() noexcept { return &playerComponent->keyboardState; }

    // Menus: built from the library and the engine, then shown; the choice arrives later.
    juce::PopupMenu buildInstrumentMenu() const;
    juce::PopupMenu buildGroupMenu() const;
    void showInstrumentMenu();
    void showGroupMenu();
    // A menu result: 0 (dismissed) does nothing.
    void instrumentMenuChosen(int result);
    void groupMenuChosen(int result);
    // Makes group index the current one, and the only active group once the audio
    // thread applies the command.
    void selectGroup(int index);

    // The file choosers and the instrument folder chooser. They return at once; the
    // choice arrives later. One chooser at a time: a newer one replaces the open one.
    void chooseInstrumentToLoad();
    void chooseInstrumentToOpen();
    void locateInstrumentFolder();
    // The open chooser; null when none is open.
    juce::FileChooser* openChooser() noexcept { return chooser.get(); }
    // Where the "Open Instrument" chooser starts.
    juce::File openInstrumentStartFolder() const;

    // Sets every control from the engine without notifications.
    void refreshControls();
    // Shows one MIDI message on the note buttons and on controller and bend knobs.
    void reflectMidiMessage(const juce::MidiMessage& message);

    // Shows the host's notes, controllers and bends that came in since the last call
    // (the meter refresh calls it).
    void showHostMidi();
    // Incoming MIDI messages that reached this window.
    int receivedMidiCount() const noexcept { return midiMessagesReceived; }

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    // Listeners of the player's controls.
    void handleNoteOn(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void faderValueChanged(RFader* fader, bool finished) override;

    void handleMessage(const juce::Message& message) override;
    // Engine settings or active groups changed on some thread.
    void handleAsyncUpdate() override;
    void timerCallback(int timerID) override;

private:
    std::vector<MGroup*> groupsOf(const juce::Component& control) const;
    // The group whose values a control shows: the first it writes, or none.
    MGroup* firstGroupOf(const juce::Component& control) const;
    // An edit in the window reaches the host as a change of the parameters the
    // control stands for, inside a gesture, so that the host can record it.
    enum class HostGesture
    {
        begin,
        change,
        end,
        whole
    };
    std::vector<juce::AudioProcessorParameter*> hostParametersOf(const juce::Component& control, int id) const;
    static void tellHost(const std::vector<juce::AudioProcessorParameter*>& parameters, HostGesture step);
    void runButtonAction(juce::Button& button, int id);
    void noteButtonChanged(juce::Button& button, int note);
    void playNoteFromButton(int status, int note, int velocity);
    void loadChosenFile(const juce::File& file);
    // What instrumentLoaded and showStandardPlayer share once the panel is built.
    void playerBuilt();
    void launchChooser(const juce::String& title, const juce::File& folder, const juce::String& pattern, int chooserFlags,
                       std::function<void(const juce::File&)> chosen);
    // False while a load is pending or running: what reaches the instrument then waits.
    bool canReachInstrument() const;

    // Not the framework's processor member: ours is the whole COSP.
    COSP& owner;
    CEngineCommandSender commands;
    CControlBindings bindings;
    std::unique_ptr<CPlayerGUI> playerComponent;
    std::unique_ptr<CLoadingComponent> loadingPanel;
    std::unique_ptr<juce::Component> emptyLibraryPanel;
    std::unique_ptr<juce::Label> noInstrumentsLabel;
    std::unique_ptr<juce::TextButton> chooseFolderButton;
    juce::Label problemNotice;
    bool showsPlayer = false; // a player (the instrument's or the standard one) has been built
    CPlayerGUI::LayoutError instrumentLayoutProblem;
    std::unique_ptr<juce::AlertWindow> openMessageBox;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::MessageBoxIconType messageBoxIcon = juce::MessageBoxIconType::NoIcon;
    int messageBoxGeneration = 0; // tells a dismissed box from the one that replaced it
    // Set while the keyboard shows a note that has already been played (a note
    // button's own, or the host's), which it would otherwise send into the engine
    // a second time.
    bool showingPlayedNote = false;
    juce::Array<juce::Slider*> slidersInGesture;
    int midiMessagesReceived = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSPGUI)
};
