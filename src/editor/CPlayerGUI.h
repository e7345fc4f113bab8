#pragma once

#include "editor/CPlayerListeners.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>

class MInstrument;
class CPlayerKeyboard;
class RFader;
class RLevelMeter;
class CLayoutPictureDecoder;

// The player panel: the instrument's own face, built from the layout text, the
// background picture and the panel colour that the instrument carries. The
// editor binds the controls to the engine by the ids the layout stores on them.
class CPlayerGUI : public juce::Component
{
public:
    // An instrument's layout may ask for any number of controls; past this many
    // the rest of its elements are skipped.
    static constexpr int maxControls = 2048;
    // Panel and control sizes and positions are held to this many pixels.
    static constexpr int maxExtent = 4096;
    // Text is drawn at most this tall: each glyph is rendered whole at its size,
    // and one a billion pixels tall would take the window minutes.
    static constexpr double maxFontHeight = 1024.0;

    // The title and text of the message box that the last loadLayout raised.
    struct LayoutError
    {
        juce::String title;
        juce::String text;
        bool isEmpty() const noexcept { return title.isEmpty() && text.isEmpty(); }
    };

    CPlayerGUI(MInstrument& instrument, CPlayerListeners editor);
    CPlayerGUI(MInstrument& instrument, std::nullptr_t = nullptr);
    // The editor takes on every listener role that its class offers.
    template <typename Editor>
    CPlayerGUI(MInstrument& engine, Editor* editor) : CPlayerGUI(engine, CPlayerListeners::of(editor))
    {
    }
    ~CPlayerGUI() override;

    // Rebuilds the controls, pictures, background and website from the instrument.
    void loadLayout();

    // The first layout image whose "path" names id; a null image when none does.
    juce::Image image(int id) const;

    void paint(juce::Graphics& g) override;

    juce::MidiKeyboardState keyboardState;
    juce::Image backgroundImage;
    juce::String websiteUrl;

    const juce::Array<juce::Label*>& labels() const noexcept { return labelList; }
    const juce::Array<CPlayerKeyboard*>& keyboards() const noexcept { return keyboardList; }
    // CKnob and plain rotary sliders.
    const juce::Array<juce::Slider*>& knobs() const noexcept { return knobList; }
    const juce::Array<juce::ComboBox*>& comboBoxes() const noexcept { return comboBoxList; }
    // Text and image buttons.
    const juce::Array<juce::Button*>& buttons() const noexcept { return buttonList; }
    const juce::Array<RFader*>& faders() const noexcept { return faderList; }
    // Level and VU meters.
    const juce::Array<RLevelMeter*>& meters() const noexcept { return meterList; }
    const juce::Array<juce::Component*>& controls() const noexcept { return controlList; }
    const juce::Array<juce::Image>& images() const noexcept { return imageList; }

    // Empty after a layout that built; a headless caller reads the box from here.
    const LayoutError& lastLayoutError() const noexcept { return lastError; }
    // Tools and tests that run without a display turn the message boxes off; the
    // error is still recorded.
    void setShowsMessageBoxes(bool shouldShow) noexcept { showsMessageBoxes = shouldShow; }

    // Adds the combo box's items by its controlId (property "2", read from element).
    void fillComboItems(juce::ComboBox& box, const juce::XmlElement& element);

    // Drops every layout image that no knob, button, fader or meter names by its
    // property "1".
    void pruneImages();

private:
    void clearLayout();
    void reportError(const juce::String& title, const juce::String& text);
    juce::Component* createControl(const juce::XmlElement& element);
    void applyAttributes(juce::Component& c, const juce::XmlElement& element);
    void applyPanelColour();
    void addImages(const juce::XmlElement& imagesElement, CLayoutPictureDecoder& decoder);
    // The layout's picture with this id, else the built-in one (decoded on first use).
    juce::Image imageOr(int id, juce::Image& builtIn, juce::Image (*decode)());
    RLevelMeter* addMeter(RLevelMeter* meter, int imageId);
    // A plain knob or button without a picture (imageId -1), else a picture's.
    juce::Slider* makeKnob(int imageId);
    juce::Button* makeButton(int imageId);
    // Adds a built control to its list, with the window's listener when it has one.
    template <typename Control, typename Listener>
    Control* listed(juce::Array<Control*>& list, Control* control, Listener* listener)
    {
        if (listener != nullptr)
            control->addListener(listener);
        list.add(control);
        return control;
    }

    MInstrument& instrument;
    CPlayerListeners listeners;
    LayoutError lastError;
    bool showsMessageBoxes = true;

    juce::Array<juce::Label*> labelList;
    juce::Array<CPlayerKeyboard*> keyboardList;
    juce::Array<juce::Slider*> knobList;
    juce::Array<juce::ComboBox*> comboBoxList;
    juce::Array<juce::Button*> buttonList;
    juce::Array<RFader*> faderList;
    juce::Array<RLevelMeter*> meterList;
    juce::Array<juce::Component*> controlList;
    juce::Array<juce::Image> imageList;

    // The built-in pictures, decoded at first use and shared by every control that
    // shows one, as layout pictures are: the VU strip alone is 600,000 pixels.
    struct DefaultPictures
    {
        juce::Image imageButton, faderThumb, levelMeter, vuMeter;
        static const juce::Image& get(juce::Image& slot, juce::Image (*decode)());
    };
    DefaultPictures defaultPictures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerGUI)
};
