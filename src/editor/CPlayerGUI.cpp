/*
 * Builds the player panel from the instrument's layout text. loadLayout drops the previous
 * controls, picks the background picture, checks and parses the XML, and sizes the panel from the
 * root Player element. It then walks that element's children: an Images element adds base64
 * pictures to imageList, and any other known tag becomes a control that is bounded, configured by
 * applyAttributes and registered both in its kind's list and in controlList. Controls are wired to
 * the listeners given at construction. Problems are recorded in lastError and shown in a box only
 * when showsMessageBoxes is set. Built-in pictures are decoded on first use and cached in
 * defaultPictures.
 */
#include "editor/CPlayerGUI.h"

#include "editor/CDefaultPictures.h"
#include "editor/CKnob.h"
#include "editor/CLayoutAttributes.h"
#include "editor/CLayoutPictureDecoder.h"
#include "editor/CLayoutTextCheck.h"
#include "editor/CPlayerKeyboard.h"
#include "editor/RFader.h"
#include "editor/RLevelMeter.h"
#include "editor/RVUMeter.h"
#include "engine/ControlTable.h"
#include "engine/MInstrument.h"
#include "engine/RecordField.h"

#include <algorithm>
#include <cmath>

namespace
{
// The panel colour set at construction; applyPanelColour replaces it with the instrument's colour
// once a layout loads.
constexpr juce::uint32 defaultPanelColour = 0xffd3d3d3;

bool isElement(const juce::XmlElement& e, const char* name)
{
    // Tags match without regard to case, so "player", "KNOB" and "Knob" are all accepted.
    return e.getTagName().equalsIgnoreCase(name);
}

int clampExtent(int v) { return juce::jlimit(0, CPlayerGUI::maxExtent, v); }
// Sizes stay within 0..maxExtent, so a width of -5 becomes 0, while positions may go down to
// -maxExtent, letting a control hang past the panel's left or top edge.
int clampPosition(int v) { return juce::jlimit(-CPlayerGUI::maxExtent, CPlayerGUI::maxExtent, v); }

// "2" (controlId) and "9" (groupMask). An id whose leading number is negative is
// kept as its text, which the bindings treat as a link rather than an id.
void applyIdAndGroupMask(juce::Component& c, const juce::XmlElement& e)
{
    // An id of "7" is stored as the integer 7; any other non-empty text that reads as negative is
    // stored as a string.
    auto& properties = c.getProperties();
    if (e.hasAttribute(LayoutKey::controlId))
    {
        const auto text = e.getStringAttribute(LayoutKey::controlId);
        const int id = CLayoutAttributes::toInt(text);
        if (id >= 0)
            properties.set(LayoutKey::controlId, id);
        else if (text.isNotEmpty())
            properties.set(LayoutKey::controlId, text);
    }
    // A mask of "-1" is treated as if it were absent: the control gets no groupMask property at
    // all.
    if (e.hasAttribute(LayoutKey::groupMask) && e.getStringAttribute(LayoutKey::groupMask) != "-1")
        properties.set(LayoutKey::groupMask, e.getStringAttribute(LayoutKey::groupMask));
}

// "4": the two integers of "a,b"; false without the comma.
bool readPair(const juce::String& text, int& a, int& b)
{
    // Splits at the first comma, so "0,127" gives a = 0 and b = 127.
    const int comma = text.indexOfChar(',');
    if (comma < 0)
        return false;
    a = CLayoutAttributes::toInt(text.substring(0, comma));
    b = CLayoutAttributes::toInt(text.substring(comma + 1));
    return true;
}
} // namespace

// Opaque because paint fills the whole bounds. The keyboard listener goes on the shared
// keyboardState, so every keyboard built later reports through it.
CPlayerGUI::CPlayerGUI(MInstrument& i, CPlayerListeners editor) : instrument(i), listeners(editor)
{
    setOpaque(true);
    setColour(juce::Slider::backgroundColourId, juce::Colour(defaultPanelColour));
    if (listeners.keyboard != nullptr)
        keyboardState.addListener(listeners.keyboard);
}

// With no listeners at all, the controls are built but nothing hears them.
CPlayerGUI::CPlayerGUI(MInstrument& i, std::nullptr_t) : CPlayerGUI(i, CPlayerListeners{})
{
}

CPlayerGUI::~CPlayerGUI()
{
    // The listener is detached before the children are deleted.
    if (listeners.keyboard != nullptr)
        keyboardState.removeListener(listeners.keyboard);
    clearLayout();
}

void CPlayerGUI::clearLayout()
{
    // Children were created with new and are deleted here. The lists are cleared afterwards so
    // none of them keeps a pointer to a deleted control.
    deleteAllChildren();
    labelList.clear();
    keyboardList.clear();
    knobList.clear();
    comboBoxList.clear();
    buttonList.clear();
    faderList.clear();
    meterList.clear();
    controlList.clear();
    imageList.clear();
}

void CPlayerGUI::reportError(const juce::String& title, const juce::String& text)
{
    // Recorded even when boxes are off, so a caller can still read the failure.
    lastError = {title, text};
    if (showsMessageBoxes)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title, text);
}

void CPlayerGUI::loadLayout()
{
    // Each load starts from nothing: the old controls, website and error are all dropped.
    clearLayout();
    websiteUrl = {};
    lastError = {};

    // An instrument picture that fails to decode leaves an invalid image, and paint then shows
    // only the colour fill.
    if (!instrument.image.empty())
        backgroundImage = CLayoutPictureDecoder().decode(instrument.image.data(), instrument.image.size());
    else
        backgroundImage = CDefaultPictures::panelBackground();

    // The text check runs before the parser. On any failure the panel keeps only its background,
    // and repaint clears the old controls from view.
    if (const auto problem = CLayoutTextCheck::findProblem(instrument.layout); problem.isNotEmpty())
    {
        reportError("Layout XML Format Error", problem);
        repaint();
        return;
    }
    // The length is passed explicitly, so the layout bytes need no terminator.
    juce::XmlDocument document(juce::String::fromUTF8(instrument.layout.data(), static_cast<int>(instrument.layout.size())));
    const auto root = document.getDocumentElement();
    if (root == nullptr)
    {
        // The reader finds no element in a text without any markup, and says nothing.
        const auto message = document.getLastParseError();
        reportError("Layout XML Format Error", message.isNotEmpty() ? message : juce::String("No XML element found"));
        repaint();
        return;
    }
    if (!isElement(*root, "Player"))
    {
        reportError("Orlin Sampler Player", "No Player Node found");
        repaint();
        return;
    }

    // The defaults of 600 by 250 match COSPGUI's defaultWidth and defaultHeight.
    setSize(clampExtent(CLayoutAttributes::intAttribute(*root, LayoutKey::width, 600)),
            clampExtent(CLayoutAttributes::intAttribute(*root, LayoutKey::height, 250)));
    websiteUrl = root->getStringAttribute(LayoutKey::website);

    CLayoutPictureDecoder decoder;
    // Pictures are looked up while each control is created. A control that comes before the Images
    // element holding its picture therefore misses it: faders, meters and image buttons fall back
    // to a built-in picture.
    for (auto* element : root->getChildIterator())
    {
        if (isElement(*element, "Images"))
        {
            addImages(*element, decoder);
            continue;
        }
        // Past maxControls, further controls are skipped, but Images elements that follow are
        // still read.
        if (controlList.size() >= maxControls)
            continue;

        if (auto* c = createControl(*element))
        {
            // A control without position or size attributes gets 0,0 and 50 by 50.
            c->setBounds(clampPosition(CLayoutAttributes::intAttribute(*element, LayoutKey::x, 0)),
                         clampPosition(CLayoutAttributes::intAttribute(*element, LayoutKey::y, 0)),
                         clampExtent(CLayoutAttributes::intAttribute(*element, LayoutKey::width, 50)),
                         clampExtent(CLayoutAttributes::intAttribute(*element, LayoutKey::height, 50)));
            applyAttributes(*c, *element);
            c->setVisible(true);
            // addChildComponent does not change visibility, hence the setVisible call before it.
            addChildComponent(c);
            controlList.add(c);
        }
    }

    applyPanelColour();
    // Runs after every control exists, so no picture is dropped that a control still names.
    pruneImages();
    repaint();
}

void CPlayerGUI::addImages(const juce::XmlElement& imagesElement, CLayoutPictureDecoder& decoder)
{
    for (auto* child : imagesElement.getChildIterator())
    {
        // Each child of Images is one base64 picture, and its tag name, read as an integer by
        // image(), is its id. Children that do not decode are skipped.
        auto picture = decoder.decodeBase64(child->getAllSubText());
        if (!picture.isValid())
            continue;
        picture.getProperties()->set(LayoutKey::picturePath, child->getTagName());
        imageList.add(picture);
    }
}

juce::Image CPlayerGUI::image(int id) const
{
    // Linear search: with duplicate ids the first picture wins, and an unknown id returns an
    // invalid image.
    for (const auto& image : imageList)
        if (CLayoutAttributes::toInt(image.getProperties()->getWithDefault(LayoutKey::picturePath, {}).toString()) == id)
            return image;
    return {};
}

juce::Component* CPlayerGUI::createControl(const juce::XmlElement& e)
{
    // -1 means no picture, so knobs and buttons are built as plain JUCE controls.
    const int imageId = CLayoutAttributes::intAttribute(e, LayoutKey::imageId, -1);

    if (isElement(e, "Label"))
    {
        auto* label = new juce::Label();
        if (listeners.mouse != nullptr)
            label->addMouseListener(listeners.mouse, false);
        labelList.add(label);
        return label;
    }
    if (isElement(e, "keyboard"))
    {
        // Every keyboard shares the panel's one keyboardState, so a note held on one shows on all
        // of them.
        auto* keyboard = new CPlayerKeyboard(keyboardState);
        keyboardList.add(keyboard);
        return keyboard;
    }
    if (isElement(e, "knob"))
        return listed(knobList, makeKnob(imageId), listeners.slider);
    if (isElement(e, "Combo"))
    {
        auto* box = new juce::ComboBox();
        // Items are filled before listing, so the box carries its choices before any listener can
        // hear a change.
        fillComboItems(*box, e);
        return listed(comboBoxList, box, listeners.comboBox);
    }
    if (isElement(e, "Button"))
        return listed(buttonList, makeButton(imageId), listeners.button);
    if (isElement(e, "fader"))
    {
        auto* fader = new RFader();
        // Starts vertical at full value; applyAttributes turns it horizontal when the flag is set.
        fader->setVertical(true);
        fader->setDefaultValue(1.0f);
        fader->setValue(1.0f, false, false);
        fader->setThumbImage(imageOr(imageId, defaultPictures.faderThumb, &CDefaultPictures::faderThumb));
        fader->setDelegate(listeners.fader);
        fader->getProperties().set(LayoutKey::imageId, imageId);
        faderList.add(fader);
        return fader;
    }
    if (isElement(e, "meter"))
        return addMeter(new RLevelMeter(imageOr(imageId, defaultPictures.levelMeter, &CDefaultPictures::levelMeter)), imageId);
    // The meter starts at -20 dB and one square frame of its strip.
    if (isElement(e, "vu"))
        return addMeter(new RVUMeter(imageOr(imageId, defaultPictures.vuMeter, &CDefaultPictures::vuMeter)), imageId);
    // Unknown tags are skipped by loadLayout without any report.
    return nullptr;
}

juce::Slider* CPlayerGUI::makeKnob(int imageId)
{
    juce::Slider* knob = nullptr;
    if (imageId == -1)
    {
        // Built without a text box, as CKnob is, rather than building one to drop.
        knob = new juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        // The range is 0..1 with an interval of 0, so the value is continuous.
        knob->setRange(0.0, 1.0, 0.0);
        knob->getProperties().remove(LayoutKey::imageId);
    }
    else
    {
        auto* filmstripKnob = new CKnob();
        filmstripKnob->setImage(image(imageId));
        filmstripKnob->getProperties().set(LayoutKey::imageId, imageId);
        knob = filmstripKnob;
    }
    return knob;
}

juce::Button* CPlayerGUI::makeButton(int imageId)
{
    juce::Button* button = nullptr;
    if (imageId == -1)
    {
        button = new juce::TextButton();
        button->getProperties().remove(LayoutKey::imageId);
    }
    else
    {
        auto* imageButton = new juce::ImageButton("button");
        const auto picture = imageOr(imageId, defaultPictures.imageButton, &CDefaultPictures::imageButton);
        // The picture holds both states side by side. An 80x30 picture gives two 40x30 halves,
        // left normal and right pressed; with an odd width of 81, each half is 40 wide and the
        // last column is unused.
        const int w = picture.getWidth();
        const int h = picture.getHeight();
        const auto normal = picture.getClippedImage({0, 0, w / 2, h});
        const auto pressed = picture.getClippedImage({w / 2, 0, w / 2, h});
        // Sized to the picture now and never rescaled: the layout's bounds
        // that follow leave each half at its natural size.
        imageButton->setImages(true, false, true, normal, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                               juce::Colours::transparentBlack, pressed, 1.0f, juce::Colours::transparentBlack,
                               0.0f);
        imageButton->getProperties().set(LayoutKey::imageId, imageId);
        button = imageButton;
    }
    return button;
}

const juce::Image& CPlayerGUI::DefaultPictures::get(juce::Image& slot, juce::Image (*decode)())
{
    // Decoded once and cached in the slot. An invalid result is decoded again on the next call.
    if (!slot.isValid())
        slot = decode();
    return slot;
}

juce::Image CPlayerGUI::imageOr(int id, juce::Image& builtIn, juce::Image (*decode)())
{
    const auto picture = image(id);
    // The layout's picture wins; the built-in one is used only when the id names no valid picture.
    return picture.isValid() ? picture : DefaultPictures::get(builtIn, decode);
}

RLevelMeter* CPlayerGUI::addMeter(RLevelMeter* meter, int imageId)
{
    // The id is stored even when it is -1, so pruneImages still sees this meter's entry.
    meter->getProperties().set(LayoutKey::imageId, imageId);
    meterList.add(meter);
    return meter;
}

void CPlayerGUI::applyAttributes(juce::Component& c, const juce::XmlElement& e)
{
    auto& componentProperties = c.getProperties();
    auto* label = dynamic_cast<juce::Label*>(&c);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&c);
    auto* button = dynamic_cast<juce::Button*>(&c);
    auto* fader = dynamic_cast<RFader*>(&c);
    auto* meter = dynamic_cast<RLevelMeter*>(&c);
    auto* vu = dynamic_cast<RVUMeter*>(&c);

    if (label != nullptr)
    {
        // The integer is passed straight through as JUCE justification flags.
        const int justification = CLayoutAttributes::intAttribute(e, LayoutKey::justification, 0);
        label->setJustificationType(juce::Justification(justification));
        componentProperties.set(LayoutKey::justification, justification);
    }

    // A height that is no finite number reads as 0, like any other non-number.
    double fontHeight = e.getDoubleAttribute(LayoutKey::fontHeight, 12.0);
    if (!std::isfinite(fontHeight))
        fontHeight = 0.0;
    // Clamped into 0..maxFontHeight, so a height of -3 becomes 0.
    fontHeight = std::clamp(fontHeight, 0.0, maxFontHeight);
    // Properties record only the attributes the layout gives, while a label without a font name
    // still gets the sans-serif default.
    if (e.hasAttribute(LayoutKey::fontName))
        componentProperties.set(LayoutKey::fontName, e.getStringAttribute(LayoutKey::fontName));
    if (e.hasAttribute(LayoutKey::fontHeight))
        componentProperties.set(LayoutKey::fontHeight, fontHeight);
    if (label != nullptr)
        label->setFont(juce::Font(e.getStringAttribute(LayoutKey::fontName, "<Sans-Serif>"), "Regular", static_cast<float>(fontHeight)));

    if (e.hasAttribute(LayoutKey::range))
    {
        const auto text = e.getStringAttribute(LayoutKey::range);
        componentProperties.set(LayoutKey::range, text);
        int a = 0, b = 0;
        // Without a comma the text is stored but changes nothing. A keyboard range is clamped to
        // 0..127 and put in order, so "100,20" gives keys 20 to 100. A VU range sets its minimum
        // and maximum dB unclamped.
        if (readPair(text, a, b))
        {
            if (keyboard != nullptr)
            {
                a = juce::jlimit(0, 127, a);
                b = juce::jlimit(0, 127, b);
                keyboard->setAvailableRange(juce::jmin(a, b), juce::jmax(a, b));
            }
            else if (vu != nullptr)
            {
                vu->setMinimumDb(static_cast<float>(a));
                vu->setMaximumDb(static_cast<float>(b));
            }
        }
    }

    if (button != nullptr && e.hasAttribute(LayoutKey::note))
    {
        const int note = CLayoutAttributes::toInt(e.getStringAttribute(LayoutKey::note));
        // A note of 0, which is also what a non-number reads as, becomes 60.
        componentProperties.set(LayoutKey::note, note == 0 ? 60 : note);
    }

    for (const int id : layoutColourIds)
    {
        const auto name = CLayoutAttributes::colourAttributeName(id);
        if (!e.hasAttribute(name))
            continue;
        // Colours are read as hex ARGB and stored back in the normalised text colourText gives.
        const auto argb = static_cast<juce::uint32>(e.getStringAttribute(name).getHexValue32());
        c.setColour(id, juce::Colour(argb));
        componentProperties.set(name, CLayoutAttributes::colourText(argb));
    }

    const auto text = e.getStringAttribute(LayoutKey::text);
    // Always stored, and empty when absent.
    componentProperties.set(LayoutKey::text, text);
    if (button != nullptr)
        button->setButtonText(text);
    else if (label != nullptr)
        label->setText(text, juce::dontSendNotification);

    // One flag with a meaning per kind: toggle button, note labels, LED meter or horizontal fader.
    const bool flag = CLayoutAttributes::boolAttribute(e, LayoutKey::flag);
    componentProperties.set(LayoutKey::flag, flag);
    if (button != nullptr)
        button->setClickingTogglesState(flag);
    else if (keyboard != nullptr)
        keyboard->setShowNoteLabels(flag);
    else if (meter != nullptr)
        meter->setLedMode(flag);
    else if (fader != nullptr)
        fader->setVertical(!flag);

    applyIdAndGroupMask(c, e);
    // A keyboard's id doubles as its MIDI channel, clamped so that 0 gives channel 1 and 20 gives
    // 16.
    if (keyboard != nullptr && e.hasAttribute(LayoutKey::controlId))
        keyboard->setMidiChannel(juce::jlimit(1, 16, CLayoutAttributes::toInt(e.getStringAttribute(LayoutKey::controlId))));

    if (e.hasAttribute(LayoutKey::frameCount))
    {
        const int frames = CLayoutAttributes::toInt(e.getStringAttribute(LayoutKey::frameCount));
        componentProperties.set(LayoutKey::frameCount, frames);
        // Knobs take any positive frame count, VU meters only counts above 1.
        if (auto* knob = dynamic_cast<CKnob*>(&c); knob != nullptr && frames > 0)
            knob->setFrameCount(frames);
        else if (vu != nullptr && frames > 1)
            vu->setFrameCount(frames);
    }
}

void CPlayerGUI::fillComboItems(juce::ComboBox& box, const juce::XmlElement& element)
{
    applyIdAndGroupMask(box, element);
    // Only a non-negative integer id looks up items; a text id leaves the box empty. Items are
    // numbered from 1 because JUCE reserves item id 0 for "no selection".
    const auto& id = box.getProperties()[LayoutKey::controlId];
    if (!id.isInt())
        return;
    if (const auto* row = ControlTable::find(ControlKind::combo, static_cast<int>(id)))
        for (std::size_t i = 0; i < row->items.size(); ++i)
            box.addItem(row->items[i], static_cast<int>(i) + 1);
}

void CPlayerGUI::applyPanelColour()
{
    const juce::Colour c(loadField(instrument.settings.colour));
    setColour(juce::Slider::backgroundColourId, c);
    // A fully transparent colour leaves popup highlights alone. Otherwise the default LookAndFeel
    // changes, which reaches every popup menu using it, not just this panel's.
    if (c.getAlpha() != 0)
    {
        auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
        defaultLook.setColour(juce::PopupMenu::highlightedBackgroundColourId, c);
        defaultLook.setColour(juce::PopupMenu::highlightedTextColourId, c.contrasting(1.0f));
    }
}

void CPlayerGUI::pruneImages()
{
    // Collects the picture ids named by knobs, buttons, faders and meters. Text buttons and plain
    // knobs had the property removed, so they name none.
    juce::Array<int> named;
    auto collect = [&named](const auto& list)
    {
        for (auto* control : list)
            if (const auto* v = control->getProperties().getVarPointer(LayoutKey::imageId))
                named.addIfNotAlreadyThere(static_cast<int>(*v));
    };
    collect(knobList);
    collect(buttonList);
    collect(faderList);
    collect(meterList);

    // Pictures no control names are released.
    imageList.removeIf([&named](const juce::Image& image)
                    { return !named.contains(CLayoutAttributes::toInt(image.getProperties()->getWithDefault(LayoutKey::picturePath, {}).toString())); });
}

void CPlayerGUI::paint(juce::Graphics& g)
{
    // The colour is filled first, so transparent parts of the background, or a missing one, show
    // the instrument's colour. The picture is stretched to the panel.
    g.fillAll(juce::Colour(loadField(instrument.settings.colour)));
    if (backgroundImage.isValid())
        g.drawImage(backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
