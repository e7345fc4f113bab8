/*
 * Tests CPlayerGUI, which builds a player panel from the instrument's layout XML. The tests cover
 * how each element kind becomes a control, how attributes and sizes are read and clamped, which
 * combo items each control id gets, how broken layouts are reported, how layout images are
 * decoded, used and pruned, the background and colour rules, listener wiring to an editor, and
 * which website addresses may be opened. The fixture owns an instrument and a panel with no
 * editor. A test sets the layout text and calls loadLayout. loadLayout can change the default
 * look-and-feel's pop-up highlight colours, so the fixture snapshots them and restores them after
 * each test. Message boxes are switched off, so errors are only recorded.
 */
#include "editor/CKnob.h"
#include "editor/CLayoutPictureDecoder.h"
#include "editor/CPlayerGUI.h"
#include "editor/CPlayerKeyboard.h"
#include "editor/RFader.h"
#include "editor/RFaderDelegate.h"
#include "editor/RLevelMeter.h"
#include "editor/RVUMeter.h"
#include "editor/WebsiteLink.h"
#include "engine/MInstrument.h"
#include "engine/RecordField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The image is cleared to one opaque colour and encoded as PNG bytes.
juce::MemoryBlock pngBytes(int width, int height, juce::Colour fill = juce::Colours::red)
{
    juce::Image image(juce::Image::ARGB, width, height, false);
    image.clear(image.getBounds(), fill);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// JUCE writes a MemoryBlock as its byte count, a dot, and then the encoded data. Layout Images
// entries carry this text form, and the bad-picture cases below build variants of it.
juce::String base64Png(int width, int height) { return pngBytes(width, height).toBase64Encoding(); }

// Snapshot of the desktop's pop-up highlight colours, which loadLayout may change.
struct PopupColours
{
    // Both colours are read from the default look-and-feel when the fixture is built.
    PopupColours()
        : background(lookAndFeel().findColour(juce::PopupMenu::highlightedBackgroundColourId)),
          text(lookAndFeel().findColour(juce::PopupMenu::highlightedTextColourId))
    {
    }
    void restore() const
    {
        lookAndFeel().setColour(juce::PopupMenu::highlightedBackgroundColourId, background);
        lookAndFeel().setColour(juce::PopupMenu::highlightedTextColourId, text);
    }
    static juce::LookAndFeel& lookAndFeel() { return juce::LookAndFeel::getDefaultLookAndFeel(); }

    juce::Colour background, text;
};

class PlayerLayoutTest : public ::testing::Test
{
protected:
    // Puts the snapshot back so later tests do not see colours a layout set.
    void TearDown() override { popupColours.restore(); }

    // Builds the panel from a layout text; no message box ever reaches the desktop.
    CPlayerGUI& load(const std::string& layout)
    {
        // Replaces the whole layout text and rebuilds. The panel is returned so a test can check
        // it straight away.
        instrument.layout = layout;
        panel.loadLayout();
        return panel;
    }

    // Controls keep their layout attributes as component properties under the attribute's name. A
    // missing name reads as a void var.
    static juce::var property(const juce::Component* c, const char* name) { return c->getProperties()[name]; }

    // Declared before the panel, so the snapshot is taken before the panel is constructed.
    PopupColours popupColours;
    MInstrument instrument;
    // No editor is given, so no control gets a listener.
    CPlayerGUI panel{instrument, nullptr};

    // Runs before every test body, so even the first load shows no message box.
    void SetUp() override { panel.setShowsMessageBoxes(false); }
};
} // namespace

// --- The default layout -------------------------------------------------------

TEST_F(PlayerLayoutTest, DefaultLayoutBuildsTheStandardPlayer)
{
    ASSERT_EQ(panel.getWidth(), 0) << "no size before the first load";
    panel.loadLayout(); // a new instrument carries the default layout

    EXPECT_TRUE(panel.lastLayoutError().isEmpty());
    // Without a layout size the panel takes the built-in background's 593 x 242.
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 593, 242));
    EXPECT_EQ(panel.backgroundImage.getBounds(), juce::Rectangle<int>(0, 0, 593, 242));
    EXPECT_TRUE(panel.images().isEmpty());
    // Two labels, one keyboard, six knobs, one button and two meters make the 12 controls.
    EXPECT_EQ(panel.controls().size(), 12);
    EXPECT_EQ(panel.getNumChildComponents(), 12);

    const auto& labels = panel.labels();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->getBounds(), juce::Rectangle<int>(173, 62, 286, 21));
    EXPECT_EQ(labels[1]->getBounds(), juce::Rectangle<int>(149, 82, 317, 23));
    for (int i = 0; i < 2; ++i)
    {
        // The label ids are 1 and 2. A numeric attribute name is kept as given, and the colour it
        // carries is also applied as the text colour.
        EXPECT_EQ(property(labels[i], "2"), juce::var(i + 1));
        EXPECT_EQ(property(labels[i], "16777957"), juce::var("ffffffff"));
        EXPECT_EQ(labels[i]->findColour(juce::Label::textColourId), juce::Colours::white);
        EXPECT_EQ(property(labels[i], "5"), juce::var(0));
        EXPECT_EQ(labels[i]->getJustificationType().getFlags(), 0) << "no \"5\": top left";
        EXPECT_EQ(property(labels[i], "8"), juce::var(""));
        EXPECT_EQ(property(labels[i], "3"), juce::var(false));
        EXPECT_FALSE(labels[i]->getProperties().contains("9"));
    }

    ASSERT_EQ(panel.keyboards().size(), 1);
    auto* keyboard = panel.keyboards()[0];
    EXPECT_EQ(keyboard->getBounds(), juce::Rectangle<int>(9, 180, 574, 60));
    // Attribute "4", "36,95", gives the first and last key of the range.
    EXPECT_EQ(keyboard->getRangeStart(), 36);
    EXPECT_EQ(keyboard->getRangeEnd(), 95);
    EXPECT_FALSE(keyboard->showsNoteLabels());
    EXPECT_EQ(property(keyboard, "4"), juce::var("36,95"));

    const auto& knobs = panel.knobs();
    ASSERT_EQ(knobs.size(), 6);
    const int ids[] = {101, 102, 103, 104, 2, 3};
    const int xs[] = {75, 148, 222, 309, 393, 477};
    for (int i = 0; i < 6; ++i)
    {
        auto* knob = knobs[i];
        // A knob with no image id in "1" is a plain juce::Slider, not a CKnob.
        EXPECT_EQ(dynamic_cast<CKnob*>(knob), nullptr) << "no image id: a plain slider";
        EXPECT_EQ(knob->getX(), xs[i]);
        EXPECT_EQ(knob->getBounds().withPosition(0, 0), juce::Rectangle<int>(0, 0, 40, 40));
        EXPECT_EQ(property(knob, "2"), juce::var(ids[i]));
        EXPECT_FALSE(knob->getProperties().contains("1"));
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ(knob->getMinimum(), 0.0);
        EXPECT_EQ(knob->getMaximum(), 1.0);
        EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderOutlineColourId), juce::Colour(0x66dfc4c4));
        EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0x7fdadadc));
        EXPECT_EQ(property(knob, "16782198"), juce::var("66dfc4c4"));
    }

    ASSERT_EQ(panel.buttons().size(), 1);
    auto* button = dynamic_cast<juce::ImageButton*>(panel.buttons()[0]);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getName(), "button");
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(471, 82, 24, 22));
    EXPECT_EQ(property(button, "1"), juce::var(0));
    EXPECT_EQ(property(button, "2"), juce::var(9));
    EXPECT_EQ(button->getNormalImage().getBounds(), juce::Rectangle<int>(0, 0, 17, 17))
        << "no layout image 0: the left half of the built-in 34 x 17 picture";
    EXPECT_EQ(button->getDownImage().getBounds(), juce::Rectangle<int>(0, 0, 17, 17));

    const auto& meters = panel.meters();
    ASSERT_EQ(meters.size(), 2);
    // The built-in 2 x 14 meter bar sets each meter's size.
    EXPECT_EQ(meters[0]->getBounds(), juce::Rectangle<int>(479, 67, 2, 14));
    EXPECT_EQ(meters[1]->getBounds(), juce::Rectangle<int>(485, 67, 2, 14));
    EXPECT_EQ(property(meters[0], "2"), juce::var(1));
    EXPECT_EQ(property(meters[1], "2"), juce::var(2));
    EXPECT_EQ(meters[0]->image().getBounds(), juce::Rectangle<int>(0, 0, 2, 14));
    EXPECT_EQ(dynamic_cast<RVUMeter*>(meters[0]), nullptr);

    // Every control is a visible child, in document order.
    for (int i = 0; i < panel.controls().size(); ++i)
    {
        // Child i is control i, so children are added in the order the elements appear.
        EXPECT_EQ(panel.getChildComponent(i), panel.controls()[i]);
        EXPECT_TRUE(panel.controls()[i]->isVisible());
    }
}

TEST_F(PlayerLayoutTest, ReloadingRebuildsFromNothingButKeepsTheKeysHeldDown)
{
    panel.loadLayout();
    // The note is held on the panel's keyboard state, which survives rebuilds. The keyboard
    // components themselves are rebuilt.
    panel.keyboardState.noteOn(1, 64, 1.0f);
    load("<Player website=\"https://example.org\"><label/></Player>");
    // The second layout has no website, so the first layout's address must not carry over.
    load("<Player><label/><knob/></Player>");

    EXPECT_EQ(panel.getNumChildComponents(), 2);
    EXPECT_EQ(panel.labels().size(), 1);
    EXPECT_EQ(panel.knobs().size(), 1);
    EXPECT_TRUE(panel.keyboards().isEmpty());
    EXPECT_TRUE(panel.meters().isEmpty());
    EXPECT_TRUE(panel.websiteUrl.isEmpty());
    EXPECT_TRUE(panel.keyboardState.isNoteOn(1, 64));
}

// --- Every element kind -----------------------------------------------------------

TEST_F(PlayerLayoutTest, EveryElementKindBecomesItsControl)
{
    // Element names match without regard to case, such as PLAYER, LABEL, Keyboard and knob. The
    // Images section holds a 40 x 1600 strip as image 3, a 20 x 10 picture as 7, an 8 x 8 picture
    // as 12, and undecodable text as 4.
    const std::string layout = "<PLAYER width=\"700\" height=\"300\" website=\"javascript:alert(1)\">"
                               "<Images><3>" + base64Png(40, 1600).toStdString() + "</3>"
                               "<7>" + base64Png(20, 10).toStdString() + "</7>"
                               "<12>" + base64Png(8, 8).toStdString() + "</12>"
                               "<4>not a picture</4></Images>"
                               "<LABEL x=\"10\" y=\"20\" width=\"100\" height=\"16\" 5=\"36\" 6=\"Serif\" 7=\"15.5\" 8=\"Hello\" "
                               "16777957=\"ff00ff00\" 16777857=\"ff0000ff\" 1=\"12\"/>"
                               "<Keyboard x=\"0\" y=\"200\" width=\"700\" height=\"100\" 3=\"yes\" 4=\"20,300\" 2=\"40\"/>"
                               "<Knob x=\"5\" y=\"6\" 1=\"3\" 11=\"40\" 2=\"101\" 9=\"5\"/>"
                               "<knob 1=\"-1\" 2=\"-7\" 9=\"-1\"/>"
                               "<COMBO x=\"300\" y=\"10\" 2=\"4\" 16780132=\"FF102030\"/>"
                               "<Button x=\"1\" y=\"2\" width=\"60\" height=\"20\" 8=\"Go\" 3=\"true\" 2=\"12abc\"/>"
                               "<button 1=\"7\" 2=\"10\" 10=\"abc\"/>"
                               "<button 2=\"10\" 10=\"64\"/>"
                               "<fader x=\"400\" y=\"0\" width=\"100\" height=\"34\" 3=\"1\"/>"
                               "<meter 1=\"99\" 3=\"y\" 2=\"3\"/>"
                               "<vu x=\"500\" 4=\"-40,6\" 11=\"30\"/>"
                               "<slider x=\"1\"/>"
                               "</PLAYER>";
    load(layout);
    ASSERT_TRUE(panel.lastLayoutError().isEmpty()) << panel.lastLayoutError().text;
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 700, 300));
    EXPECT_EQ(panel.websiteUrl, "javascript:alert(1)") << "stored as given; opening it is checked elsewhere";
    // One label, one keyboard, two knobs, one combo, three buttons, one fader, one meter and one
    // VU meter make 11.
    EXPECT_EQ(panel.controls().size(), 11) << "\"slider\" is no element kind";

    auto* label = panel.labels()[0];
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(10, 20, 100, 16));
    EXPECT_EQ(label->getText(), "Hello");
    // Attribute "5" is taken directly as JUCE justification flags, and 36 is centred.
    EXPECT_EQ(label->getJustificationType().getFlags(), 36);
    EXPECT_EQ(label->getFont().getTypefaceName(), "Serif");
    EXPECT_FLOAT_EQ(label->getFont().getHeight(), 15.5f);
    EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colour(0xff00ff00));
    EXPECT_FALSE(label->getProperties().contains("16777857")) << "the colour id without the 100 is no attribute";
    EXPECT_EQ(property(label, "5"), juce::var(36));
    EXPECT_EQ(property(label, "6"), juce::var("Serif"));
    EXPECT_EQ(property(label, "7"), juce::var(15.5));
    EXPECT_EQ(property(label, "16777957"), juce::var("ff00ff00"));
    // A label's "1" image id is not kept.
    EXPECT_FALSE(label->getProperties().contains("1"));

    auto* keyboard = panel.keyboards()[0];
    EXPECT_TRUE(keyboard->showsNoteLabels());
    EXPECT_EQ(keyboard->getRangeStart(), 20);
    EXPECT_EQ(keyboard->getRangeEnd(), 127) << "each end clamped to 0..127";
    EXPECT_EQ(keyboard->getMidiChannel(), 16) << "the id doubles as the channel, clamped";
    EXPECT_EQ(property(keyboard, "2"), juce::var(40));

    auto* filmstrip = dynamic_cast<CKnob*>(panel.knobs()[0]);
    ASSERT_NE(filmstrip, nullptr);
    // Attribute "11" cuts the 1600-row strip into 40 frames of 40 x 40.
    EXPECT_EQ(filmstrip->frameCount(), 40);
    EXPECT_EQ(filmstrip->frameWidth(), 40);
    EXPECT_EQ(filmstrip->frameHeight(), 40);
    EXPECT_EQ(filmstrip->getBounds(), juce::Rectangle<int>(5, 6, 40, 40)) << "\"11\" sizes it to one frame";
    EXPECT_EQ(property(filmstrip, "1"), juce::var(3));
    EXPECT_EQ(property(filmstrip, "11"), juce::var(40));
    EXPECT_EQ(property(filmstrip, "9"), juce::var("5"));

    auto* plain = panel.knobs()[1];
    EXPECT_EQ(dynamic_cast<CKnob*>(plain), nullptr);
    EXPECT_FALSE(plain->getProperties().contains("1"));
    EXPECT_EQ(property(plain, "2"), juce::var("-7")) << "a negative id is kept as its text";
    EXPECT_FALSE(plain->getProperties().contains("9")) << "\"9\" of -1 is not stored";

    auto* combo = panel.comboBoxes()[0];
    // With no size attributes a combo is 50 x 50. Id 4 picks a five-item list starting with
    // "Triangle", whose ids run from 1.
    EXPECT_EQ(combo->getBounds(), juce::Rectangle<int>(300, 10, 50, 50));
    ASSERT_EQ(combo->getNumItems(), 5);
    EXPECT_EQ(combo->getItemText(0), "Triangle");
    EXPECT_EQ(combo->getItemId(4), 5);
    EXPECT_EQ(combo->findColour(juce::ComboBox::backgroundColourId), juce::Colour(0xff102030));
    EXPECT_EQ(property(combo, "16780132"), juce::var("ff102030"));

    const auto& buttons = panel.buttons();
    ASSERT_EQ(buttons.size(), 3);
    auto* textButton = dynamic_cast<juce::TextButton*>(buttons[0]);
    ASSERT_NE(textButton, nullptr);
    EXPECT_EQ(textButton->getButtonText(), "Go");
    EXPECT_TRUE(textButton->getClickingTogglesState());
    // "12abc" reads as 12, and "3" of "true" makes the button toggle on click.
    EXPECT_EQ(property(textButton, "2"), juce::var(12));
    EXPECT_EQ(property(textButton, "3"), juce::var(true));
    EXPECT_FALSE(textButton->getProperties().contains("10"));

    auto* imageButton = dynamic_cast<juce::ImageButton*>(buttons[1]);
    ASSERT_NE(imageButton, nullptr);
    // Image 7 is 20 x 10, so each half is 10 x 10. The button keeps the default 50 x 50 bounds.
    EXPECT_EQ(imageButton->getNormalImage().getBounds(), juce::Rectangle<int>(0, 0, 10, 10)) << "left half of image 7";
    EXPECT_EQ(imageButton->getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
    EXPECT_EQ(property(imageButton, "10"), juce::var(60)) << "a non-numeric note is 60";
    EXPECT_EQ(property(buttons[2], "10"), juce::var(64));
    EXPECT_FALSE(buttons[1]->getClickingTogglesState());

    auto* fader = panel.faders()[0];
    EXPECT_FALSE(fader->isVertical());
    EXPECT_EQ(fader->value(), 1.0f);
    EXPECT_EQ(fader->defaultValue(), 1.0f);
    // With no image id the fader falls back to the built-in 31 x 34 thumb and stores -1 in "1".
    EXPECT_EQ(fader->thumbImage().getBounds(), juce::Rectangle<int>(0, 0, 31, 34)) << "built-in thumb";
    EXPECT_EQ(property(fader, "1"), juce::var(-1));

    const auto& meters = panel.meters();
    ASSERT_EQ(meters.size(), 2);
    EXPECT_TRUE(meters[0]->isLedMode());
    EXPECT_EQ(meters[0]->image().getBounds(), juce::Rectangle<int>(0, 0, 2, 14)) << "image 99 missing: built-in bar";
    EXPECT_EQ(property(meters[0], "1"), juce::var(99));
    auto* vu = dynamic_cast<RVUMeter*>(meters[1]);
    ASSERT_NE(vu, nullptr);
    // Attribute "4", "-40,6", gives the VU meter's minimum and maximum.
    EXPECT_EQ(vu->minimumDb(), -40.0f);
    EXPECT_EQ(vu->maximumDb(), 6.0f);
    EXPECT_EQ(vu->frameCount(), 30);
    // The built-in 100 x 6000 strip cut into 30 frames gives 100 x 200 frames, which set the
    // meter's size.
    EXPECT_EQ(vu->getBounds(), juce::Rectangle<int>(500, 0, 100, 200));
    EXPECT_EQ(property(vu, "11"), juce::var(30));

    // Images 3 and 7 are used; 12 is named only by a label; 4 did not decode.
    ASSERT_EQ(panel.images().size(), 2);
    EXPECT_EQ(panel.image(3).getBounds(), juce::Rectangle<int>(0, 0, 40, 1600));
    EXPECT_EQ(panel.image(7).getBounds(), juce::Rectangle<int>(0, 0, 20, 10));
    EXPECT_FALSE(panel.image(12).isValid());
    // Each kept image carries its element name as the "path" property.
    EXPECT_EQ(panel.image(3).getProperties()->getWithDefault("path", {}), juce::var("3"));
}

TEST_F(PlayerLayoutTest, RootSizeAndAttributeReadingRules)
{
    struct Case
    {
        const char* layout;
        int width, height;
    };
    const Case cases[] = {
        {"<PLAYER width=\"300\"/>", 300, 250},
        {"<player Width=\"300\" HEIGHT=\"100\"/>", 600, 250}, // attribute names are exact
        {"<Player width=\"12abc\" height=\"zz\"/>", 12, 0},   // atoi rules
        {"<Player width=\"99999999999\" height=\"-50\"/>", CPlayerGUI::maxExtent, 0},
    };
    for (const auto& c : cases)
    {
        load(c.layout);
        EXPECT_EQ(panel.getWidth(), c.width) << c.layout;
        EXPECT_EQ(panel.getHeight(), c.height) << c.layout;
    }

    // x "abc" reads as 0. y -99999 clamps to -maxExtent. width "1e9" stops at the "e" and gives 1.
    // "7px" gives 7. The unreadable "5" and "7" give 0. "3" of " T" still reads as true.
    load("<Player><label x=\"abc\" y=\"-99999\" width=\"1e9\" height=\"7px\" 5=\"x\" 7=\"nan\" 3=\" T\"/></Player>");
    auto* label = panel.labels()[0];
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, -CPlayerGUI::maxExtent, 1, 7));
    EXPECT_EQ(property(label, "5"), juce::var(0));
    EXPECT_EQ(property(label, "7"), juce::var(0.0));
    EXPECT_EQ(property(label, "3"), juce::var(true));

    // An oversized font height is capped at maxFontHeight.
    load("<Player><label 7=\"2147483647\"/></Player>");
    EXPECT_EQ(panel.labels()[0]->getFont().getHeight(), static_cast<float>(CPlayerGUI::maxFontHeight));
}

TEST_F(PlayerLayoutTest, ComboItemsFollowTheControlId)
{
    struct Case
    {
        const char* id;
        int items;
        const char* first;
    };
    // Each case gives the item count and first item text that a control id selects. Ids with no
    // list, such as 8 and -4, give an empty combo, whose item 0 text is empty.
    const Case cases[] = {{"1", 3, "Low"},        {"2", 3, "Normal"}, {"3", 3, "Poly"},   {"5", 4, "None"},
                          {"6", 4, "None"},       {"7", 3, "None"},   {"100", 6, "Always"}, {"101", 4, "Stack"},
                          {"102", 16, "1"},       {"200", 14, "Use time"}, {"201", 14, "Use time"},
                          {"8", 0, ""},           {"-4", 0, ""}};
    for (const auto& c : cases)
    {
        load(std::string("<Player><Combo 2=\"") + c.id + "\"/></Player>");
        auto* combo = panel.comboBoxes()[0];
        EXPECT_EQ(combo->getNumItems(), c.items) << c.id;
        EXPECT_EQ(combo->getItemText(0), c.first) << c.id;
    }
    load("<Player><Combo 2=\"201\"/></Player>");
    EXPECT_EQ(panel.comboBoxes()[0]->getItemText(13), "1/64 Triplet (1/96)");
    load("<Player><Combo 2=\"102\"/></Player>");
    EXPECT_EQ(panel.comboBoxes()[0]->getItemText(15), "16");
}

// --- Errors -----------------------------------------------------------------------

TEST_F(PlayerLayoutTest, BrokenLayoutsReportAndBuildNothing)
{
    struct Case
    {
        std::string layout;
        const char* title;
        const char* text; // null: the XML reader's own message
    };
    // A 100000-deep chain of open elements must be refused for depth, with no partial build.
    std::string deep = "<Player>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // The declared entity expands to two copies of itself. The layout is refused because it has a
    // document type declaration.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"&a;&a;\">]><Player>&a;</Player>";
    const Case cases[] = {
        {"<Player><label></Player>", "Layout XML Format Error", nullptr},
        {"", "Layout XML Format Error", nullptr},
        {"not xml at all", "Layout XML Format Error", "No XML element found"},
        {"<panel width=\"100\"><label/></panel>", "Orlin Sampler Player", "No Player Node found"},
        {"<Playerx/>", "Orlin Sampler Player", "No Player Node found"},
        {deep, "Layout XML Format Error", "The layout's elements are nested too deeply"},
        {laughs, "Layout XML Format Error", "Document type declarations are not supported"},
        {"<?xml version=\"1.0\"?>\xff\xff<Player/>", "Layout XML Format Error", "The layout is not UTF-8 text"},
        {"<?xml version=\"1.0\"?><player><?x?>b</player>", "Layout XML Format Error",
         "Processing instructions are not supported inside the layout"},
        {"<Player><label text=\"&#x4a", "Layout XML Format Error", "The layout ends inside a character reference"},
        {std::string("<Player><label text=\"&#x4a\0\"/></Player>", 39), "Layout XML Format Error",
         "The layout ends inside a character reference"},
        {"<Player>&<a>&#x4a;</Player>", "Layout XML Format Error",
         "The layout has a '&' that starts no reference"},
    };
    for (const auto& c : cases)
    {
        // A good 320 x 120 layout is loaded first, so each failure can be checked against a known
        // panel.
        load("<Player width=\"320\" height=\"120\"><label/></Player>");
        load(c.layout);
        const auto& error = panel.lastLayoutError();
        EXPECT_EQ(error.title, c.title) << c.layout.substr(0, 40);
        if (c.text != nullptr)
            EXPECT_EQ(error.text, c.text);
        else
        {
            // For cases with no fixed text, JUCE's own reader must also fail on the same input,
            // and its message is the one reported.
            juce::XmlDocument reader(c.layout);
            EXPECT_EQ(reader.getDocumentElement(), nullptr);
            EXPECT_EQ(error.text, reader.getLastParseError());
            EXPECT_TRUE(error.text.isNotEmpty()) << c.layout;
        }
        EXPECT_EQ(panel.getNumChildComponents(), 0);
        EXPECT_TRUE(panel.controls().isEmpty());
        EXPECT_TRUE(panel.labels().isEmpty());
        EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 320, 120)) << "the old size stays";
        EXPECT_TRUE(panel.backgroundImage.isValid()) << "the background still shows";
    }

    load("<Player/>");
    EXPECT_TRUE(panel.lastLayoutError().isEmpty()) << "a good layout clears the error";
}

TEST_F(PlayerLayoutTest, ALayoutOfEndlessElementsStopsAtTheControlLimit)
{
    std::string layout = "<Player>";
    // One hundred labels beyond the limit come first, so the knob and the image after them are
    // never turned into controls.
    for (int i = 0; i < CPlayerGUI::maxControls + 100; ++i)
        layout += "<label/>";
    layout += "<Images><5>" + base64Png(4, 4).toStdString() + "</5></Images><knob 1=\"5\"/></Player>";
    load(layout);
    EXPECT_EQ(panel.controls().size(), CPlayerGUI::maxControls);
    EXPECT_TRUE(panel.knobs().isEmpty());
    // The image is still decoded, but nothing uses it, so it is pruned.
    EXPECT_TRUE(panel.images().isEmpty()) << "images are still read, and pruned as unused";
}

// --- Pictures ---------------------------------------------------------------------

TEST_F(PlayerLayoutTest, PicturesThatDoNotDecodeAreSkipped)
{
    juce::MemoryBlock text("hello, world", 12);
    const auto png = base64Png(6, 6);
    // The bad entries cover no dot, an empty text, a missing count, a negative count, a count with
    // trailing letters, a count too large for an int, a count larger than the data, data that is
    // not a picture, and a PNG cut short by its count.
    const std::string bad[] = {
        "garbage",
        "",
        ".AAAA",
        "-5.AAAA",
        "12abc.AAAA",
        "99999999999." + png.fromFirstOccurrenceOf(".", false, false).toStdString(),
        "999999." + png.fromFirstOccurrenceOf(".", false, false).toStdString(), // more than the characters hold
        text.toBase64Encoding().toStdString(),
        "20." + png.fromFirstOccurrenceOf(".", false, false).toStdString(), // a truncated file
    };
    for (const auto& picture : bad)
    {
        // Each bad picture leaves no image. The knob is still a CKnob because "1" names an image
        // id, but it has no frames.
        load("<Player><Images><1>" + picture + "</1></Images><knob 1=\"1\"/></Player>");
        EXPECT_TRUE(panel.images().isEmpty()) << picture.substr(0, 40);
        EXPECT_FALSE(panel.image(1).isValid());
        auto* knob = dynamic_cast<CKnob*>(panel.knobs()[0]);
        ASSERT_NE(knob, nullptr) << "the id chooses the class even without a picture";
        EXPECT_EQ(knob->frameCount(), 0);
    }

    // Blanks around the text, as an indented document has them, are fine.
    load("<Player><Images>\n  <1>\n    " + png.toStdString() + "\n  </1>\n</Images><knob 1=\"1\"/></Player>");
    // Surrounding blanks are trimmed before the picture text is read.
    EXPECT_EQ(panel.image(1).getWidth(), 6);
}

TEST_F(PlayerLayoutTest, ImagesMustPrecedeTheirControlsAndUnusedOnesArePruned)
{
    const auto p = base64Png(10, 5).toStdString();
    // The button comes before the Images section, so it cannot use image 2. Image names are read
    // like numbers, so "2x" is 2 and "03" is 3. Image 9 is named only by a label.
    load("<Player><button 1=\"2\"/>"
         "<Images><2>" + p + "</2><2x>" + p + "</2x><03>" + p + "</03><8>" + p + "</8><9>" + p + "</9></Images>"
         "<fader 1=\"3\"/><meter 1=\"8\"/><label 1=\"9\"/></Player>");

    auto* button = dynamic_cast<juce::ImageButton*>(panel.buttons()[0]);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getNormalImage().getWidth(), 17) << "image 2 came too late: the built-in picture";
    EXPECT_EQ(panel.faders()[0]->thumbImage().getWidth(), 10) << "\"03\" reads as 3";

    // The button's id 2 keeps both pictures named 2 (and "2x"); a label names nothing.
    juce::StringArray kept;
    for (const auto& image : panel.images())
        kept.add(image.getProperties()->getWithDefault("path", {}).toString());
    // The kept images stay in document order, and image 9 is pruned.
    EXPECT_EQ(kept.joinIntoString(","), "2,2x,03,8");

    // Pruning again finds every remaining image still in use.
    panel.pruneImages();
    EXPECT_EQ(panel.images().size(), 4) << "pruning again removes nothing that is used";
}

TEST_F(PlayerLayoutTest, BackgroundComesFromTheInstrumentOrTheBuiltInPicture)
{
    const auto png = pngBytes(30, 20, juce::Colours::blue);
    // The instrument's image bytes are the background picture. Here they are a 30 x 20 blue PNG,
    // which paint stretches over the 60 x 40 panel.
    instrument.image.assign(static_cast<const unsigned char*>(png.getData()),
                            static_cast<const unsigned char*>(png.getData()) + png.getSize());
    load("<Player width=\"60\" height=\"40\"/>");
    EXPECT_EQ(panel.backgroundImage.getBounds(), juce::Rectangle<int>(0, 0, 30, 20));

    juce::Image painted(juce::Image::ARGB, 60, 40, true);
    {
        juce::Graphics g(painted);
        panel.paint(g);
    }
    EXPECT_EQ(painted.getPixelAt(50, 35), juce::Colours::blue) << "stretched over the whole panel";

    // Forty bytes of 0x55 do not decode, so the panel has no background picture and paints only
    // the instrument's colour.
    instrument.image.assign(40, 0x55);
    storeField(instrument.settings.colour, 0xff204060u);
    load("<Player width=\"60\" height=\"40\"/>");
    EXPECT_FALSE(panel.backgroundImage.isValid());
    painted.clear(painted.getBounds());
    {
        juce::Graphics g(painted);
        panel.paint(g);
    }
    EXPECT_EQ(painted.getPixelAt(30, 20), juce::Colour(0xff204060)) << "only the panel colour";

    // With no image bytes the built-in 593 x 242 background is used.
    instrument.image.clear();
    load("<Player/>");
    EXPECT_EQ(panel.backgroundImage.getBounds(), juce::Rectangle<int>(0, 0, 593, 242));
}

TEST_F(PlayerLayoutTest, PanelColourSetsThePopupHighlightUnlessTransparent)
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    // Known colours are set first, so any change a load makes can be seen.
    lookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::orange);
    lookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::pink);

    // A fully transparent panel colour still reaches the panel's own colour ids but leaves the
    // pop-up highlight colours as they were.
    storeField(instrument.settings.colour, 0x00ffffffu);
    load("<Player/>");
    EXPECT_EQ(panel.findColour(juce::Slider::backgroundColourId), juce::Colour(0x00ffffff));
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colours::orange);
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::pink);

    // An opaque panel colour becomes the highlight background, with white highlight text.
    storeField(instrument.settings.colour, 0xff333333u);
    load("<Player/>");
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff333333));
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::white);
}

TEST(PlayerLayoutPictureDecoderTest, RefusesPicturesWhoseHeaderPromisesAnAbsurdSize)
{
    CLayoutPictureDecoder decoder;

    // A real, valid file that would decode: refused for its width alone.
    const auto wide = pngBytes(CLayoutPictureDecoder::maxSide + 1, 1);
    // The PNG is valid, but its width alone is one over maxSide, so it is refused. The file with a
    // width of exactly maxSide decodes.
    EXPECT_FALSE(decoder.decode(wide.getData(), wide.getSize()).isValid());
    const auto fits = pngBytes(CLayoutPictureDecoder::maxSide, 1);
    EXPECT_TRUE(decoder.decode(fits.getData(), fits.getSize()).isValid());

    // A well-formed 1 x 1 GIF with its only colour transparent.
    std::vector<juce::uint8> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                    '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
    int w = 0, h = 0;
    ASSERT_TRUE(CLayoutPictureDecoder::readDeclaredSize(gif.data(), gif.size(), w, h));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_TRUE(decoder.decode(gif.data(), gif.size()).isValid());

    // A JPEG whose frame header is patched to 60000 x 60000.
    juce::Image small(juce::Image::RGB, 8, 8, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(small, out);
    auto jpeg = out.getMemoryBlock();
    auto* bytes = static_cast<juce::uint8*>(jpeg.getData());
    ASSERT_TRUE(CLayoutPictureDecoder::readDeclaredSize(bytes, jpeg.getSize(), w, h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_TRUE(decoder.decode(bytes, jpeg.getSize()).isValid());
    // Finds the first baseline frame marker 0xFF 0xC0. Two length bytes and a precision byte
    // follow it, then 16-bit big-endian height and width. 0xEA60 is 60000.
    for (std::size_t i = 2; i + 9 < jpeg.getSize(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc0)
        {
            bytes[i + 5] = bytes[i + 7] = 0xea;
            bytes[i + 6] = bytes[i + 8] = 0x60;
            break;
        }
    ASSERT_TRUE(CLayoutPictureDecoder::readDeclaredSize(bytes, jpeg.getSize(), w, h));
    EXPECT_EQ(w, 60000);
    // The patched header declares 60000 x 60000, so decoding is refused without reading the
    // picture data.
    EXPECT_FALSE(decoder.decode(bytes, jpeg.getSize()).isValid());

    // Files cut off before the size is complete read as nothing.
    const auto png = pngBytes(2, 2);
    // A PNG's width and height end at byte 24, after the 8-byte signature and the chunk length,
    // type and two 4-byte fields. Any shorter prefix yields no size.
    for (std::size_t n = 0; n < 24; ++n)
        EXPECT_FALSE(CLayoutPictureDecoder::readDeclaredSize(static_cast<const juce::uint8*>(png.getData()), n, w, h));
    // In this GIF the image descriptor ends at byte 37, after the screen descriptor, a two-entry
    // colour table and the graphic control extension. Every shorter prefix reads as nothing.
    for (std::size_t n = 0; n < 37; ++n)
        EXPECT_FALSE(CLayoutPictureDecoder::readDeclaredSize(gif.data(), n, w, h)) << n;
}

// --- The editor's roles -----------------------------------------------------------

namespace
{
// Implements every listener interface and the fader delegate that the panel can attach to its
// controls. Each callback appends one event name, so the order of calls is kept.
struct RecordingEditor : juce::Component,
                         juce::MidiKeyboardState::Listener,
                         juce::Slider::Listener,
                         juce::Button::Listener,
                         juce::ComboBox::Listener,
                         RFaderDelegate
{
    void handleNoteOn(juce::MidiKeyboardState*, int, int note, float) override { events.add("note " + juce::String(note)); }
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}
    void sliderValueChanged(juce::Slider*) override { events.add("slider"); }
    void buttonClicked(juce::Button*) override { events.add("button"); }
    void comboBoxChanged(juce::ComboBox*) override { events.add("combo"); }
    void faderValueChanged(RFader*, bool) override { events.add("fader"); }

    juce::StringArray events;
};
} // namespace

TEST(PlayerLayoutEditorTest, TheEditorListensToEveryControl)
{
    MInstrument instrument;
    RecordingEditor editor;
    CPlayerGUI panel(instrument, &editor);
    panel.setShowsMessageBoxes(false);
    // There is a plain knob, a CKnob from image id 4, a combo, a plain button, an image button and
    // a fader. Each should report to the editor once.
    instrument.layout = "<Player><knob/><knob 1=\"4\"/><Combo 2=\"1\"/><Button/><Button 1=\"0\"/><fader/></Player>";
    panel.loadLayout();

    panel.keyboardState.noteOn(1, 61, 1.0f);
    for (auto* knob : panel.knobs())
        knob->setValue(0.5, juce::sendNotificationSync);
    panel.comboBoxes()[0]->setSelectedId(2, juce::sendNotificationSync);
    for (auto* button : panel.buttons())
        button->setToggleState(true, juce::sendNotificationSync);
    // The fader reports through its delegate rather than through a JUCE listener.
    EXPECT_EQ(panel.faders()[0]->delegate(), &editor);
    panel.faders()[0]->setValue(0.5f, false, true);

    // There is exactly one event per control, in the order the test triggered them.
    EXPECT_EQ(editor.events.joinIntoString(","), "note 61,slider,slider,combo,button,button,fader");
}

// --- Website links ----------------------------------------------------------------

TEST(PlayerLayoutWebsiteTest, OnlyHttpAndHttpsUrlsAreOpenable)
{
    struct Case
    {
        const char* url;
        bool openable;
    };
    // The cases accept only http or https, written in any case, with a non-empty host and nothing
    // else on the line. They reject missing schemes, paths, other schemes, single slashes, missing
    // hosts, leading blanks, inner spaces or line breaks, and backslashes.
    const Case cases[] = {
        {"http://example.org", true},
        {"https://example.org/path?q=1#top", true},
        {"HTTPS://Example.org", true},
        {"http://user@example.org:8080/", true},
        {"", false},
        {"example.org", false},
        {"/etc/passwd", false},
        {"../instruments/readme.html", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"http:/example.org", false},
        {"http://", false},
        {"https:///path", false},
        {"http://@:80/", false},
        {" http://example.org", false},
        {"http://example.org/a b", false},
        {"http://example.org\n--flag", false},
        {"http:\\\\example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOpenableWebsite(c.url), c.openable) << '"' << c.url << '"';
}
