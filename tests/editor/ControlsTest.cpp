/*
 * Unit tests for four editor controls, each built alone and driven by direct calls rather than a
 * real window. CKnob cuts a filmstrip picture into square frames along its longer side and paints
 * the frame its 0..1 slider value picks. RFader maps clicks, drags, double-clicks and wheel moves
 * onto a 0..1 value over the travel left beside its thumb, and reports each change to an
 * RFaderDelegate. CPlayerKeyboard names only C keys, and CLookAndFeel is checked through the
 * colours, fonts and pixels it draws, read back from images rendered by the picture fixtures.
 */
#include "editor/CKnob.h"
#include "editor/CLookAndFeel.h"
#include "editor/CPlayerKeyboard.h"
#include "editor/RFader.h"
#include "editor/RFaderDelegate.h"

#include "PictureFixtures.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace picturetest;

namespace
{
// Builds an event from the desktop's main mouse source with no modifiers, zero pressure,
// orientation, rotation and tilt, and the event and mouse-down times both set to now. `c` is both
// the event and originator component, so positions are in its own coordinates and handlers can be
// called directly.
juce::MouseEvent mouseEventAt(juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                              int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, downPosition, now, clicks, dragged);
}

// Keeps every notification in order as the fader's value at the moment of the call plus its
// finished flag. This lets tests count reports and tell click or wheel changes from drag changes.
struct RecordingDelegate : RFaderDelegate
{
    void faderValueChanged(RFader* fader, bool finished) override { calls.emplace_back(fader->value(), finished); }
    std::vector<std::pair<float, bool>> calls;
};
} // namespace

// --- CKnob ------------------------------------------------------------------

TEST(CKnobTest, CutsAPictureIntoSquareFramesAlongItsLongerSide)
{
    // The expected frame count is the longer side divided by the shorter, using integer division.
    // 40x1600 gives 40 stacked frames, and 30x100 gives 3 because the remaining 10 pixels are
    // dropped. A square picture is one frame and counts as vertical.
    struct Case { int width, height, frames; bool vertical; };
    for (const auto& c : {Case{40, 1600, 40, true}, Case{1600, 40, 40, false}, Case{50, 50, 1, true},
                          Case{30, 100, 3, true}})
    {
        CKnob knob;
        // The knob is placed before the picture is set, so the bounds check shows that setImage
        // resizes it to one frame and keeps its top-left corner.
        knob.setTopLeftPosition(7, 9);
        knob.setImage(juce::Image(juce::Image::ARGB, c.width, c.height, true));
        const int side = juce::jmin(c.width, c.height);
        EXPECT_EQ(knob.frameCount(), c.frames) << c.width << "x" << c.height;
        EXPECT_EQ(knob.isVerticalStrip(), c.vertical);
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(7, 9, side, side)) << "one frame, same place";
    }
}

TEST(CKnobTest, ShowsTheFrameBelowTheValueForEitherStripDirection)
{
    // Each pair is a slider value and the frame a 40-frame strip must show. The ends map to frames
    // 0 and 39, and small values just above zero still show frame 0.
    const std::vector<std::pair<double, int>> valueToFrame{
        {0.0, 0}, {0.03, 0}, {0.049, 0}, {0.06, 1}, {0.5, 19}, {0.99, 38}, {1.0, 39}};
    for (bool vertical : {true, false})
    {
        CKnob knob;
        // The fixture's frames are told apart by colour: the red channel at (2,2) of the painted
        // knob is expected to equal the frame index.
        knob.setImage(numberedFilmstrip(40, 4, vertical));
        for (const auto& [value, frame] : valueToFrame)
        {
            knob.setValue(value, juce::dontSendNotification);
            EXPECT_EQ(knob.currentFrame(), frame) << "value " << value;
            const auto painted = paintComponent(knob);
            EXPECT_EQ(painted.getPixelAt(2, 2).getRed(), frame) << "value " << value << (vertical ? " stacked" : " side by side");
        }
    }
}

TEST(CKnobTest, FrameCountRecutsTheStrip)
{
    CKnob knob;
    knob.setImage(juce::Image(juce::Image::ARGB, 40, 1600, true));
    // Recutting 40x1600 into 10 frames gives frames 1600/10 = 160 high and the full 40 wide, and
    // the component height follows the new frame.
    knob.setFrameCount(10);
    EXPECT_EQ(knob.frameCount(), 10);
    EXPECT_EQ(knob.frameWidth(), 40);
    EXPECT_EQ(knob.frameHeight(), 160);
    EXPECT_EQ(knob.getHeight(), 160);

    // Zero and negative counts are ignored, so the count of 10 stands.
    knob.setFrameCount(0);
    knob.setFrameCount(-3);
    EXPECT_EQ(knob.frameCount(), 10);

    CKnob sideBySide;
    sideBySide.setImage(juce::Image(juce::Image::ARGB, 1600, 40, true));
    // For a side-by-side strip the cut divides the width instead: 1600/8 = 200 wide and 40 high.
    sideBySide.setFrameCount(8);
    EXPECT_EQ(sideBySide.frameWidth(), 200);
    EXPECT_EQ(sideBySide.frameHeight(), 40);
}

TEST(CKnobTest, WithoutFramesPaintsALightGreyPlaceholder)
{
    CKnob noPicture;
    noPicture.setSize(20, 20);
    noPicture.setFrameCount(5); // nothing to cut: the knob keeps its size
    EXPECT_EQ(noPicture.getBounds().getWidth(), 20);
    EXPECT_EQ(paintComponent(noPicture).getPixelAt(10, 10), juce::Colour(0xffd3d3d3));

    CKnob nulled;
    nulled.setImage(juce::Image(juce::Image::ARGB, 10, 30, true));
    // Setting an empty picture after a real one drops the frame count back to zero.
    nulled.setImage({});
    EXPECT_EQ(nulled.frameCount(), 0);
    EXPECT_EQ(paintComponent(nulled).getPixelAt(1, 1), juce::Colour(0xffd3d3d3));
}

TEST(CKnobTest, IsAPlainRotaryDragSliderOverZeroToOne)
{
    CKnob knob;
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(knob.getMinimum(), 0.0);
    EXPECT_EQ(knob.getMaximum(), 1.0);
    EXPECT_EQ(knob.getInterval(), 0.0);
}

// --- RFader -----------------------------------------------------------------

class RFaderTest : public ::testing::Test
{
protected:
    // An opaque 31x34 thumb in a 31x100 fader leaves 100 - 34 = 66 pixels of travel. At value 1
    // the thumb's top edge is at 0, and at value 0 it is at 66.
    RFaderTest()
    {
        thumb = juce::Image(juce::Image::ARGB, 31, 34, true);
        thumb.clear(thumb.getBounds(), juce::Colours::white);
        fader.setThumbImage(thumb);
        fader.setSize(31, 100); // travel 66 pixels
        fader.setDelegate(&delegate);
    }

    // A press and a release at the same point with no drag, which the fader treats as a click at
    // `y`.
    void click(float y)
    {
        fader.mouseDown(mouseEventAt(fader, {10.0f, y}, {10.0f, y}));
        fader.mouseUp(mouseEventAt(fader, {10.0f, y}, {10.0f, y}));
    }

    juce::Image thumb;
    RFader fader;
    RecordingDelegate delegate;
};

TEST_F(RFaderTest, ClickBesideTheThumbMovesItsTopEdgeThere)
{
    ASSERT_EQ(fader.value(), 1.0f);
    // The top edge goes to the click point: 1 - 66/66 = 0.
    click(66.0f);
    EXPECT_EQ(fader.value(), 0.0f);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_TRUE(delegate.calls[0].second) << "a click is a finished change";

    click(99.0f); // on the thumb now (offset 66..100): no change
    EXPECT_EQ(fader.value(), 0.0f);
    // This gives 1 - 33/66 = 0.5. A count of two shows that the click on the thumb made no report.
    click(33.0f);
    EXPECT_FLOAT_EQ(fader.value(), 0.5f);
    EXPECT_EQ(delegate.calls.size(), 2u);
}

TEST_F(RFaderTest, DraggingTheThumbReportsUnfinishedChanges)
{
    // At value 1 the thumb spans 0..34, so this press lands on it and the drags that follow move
    // it.
    fader.mouseDown(mouseEventAt(fader, {10.0f, 10.0f}, {10.0f, 10.0f}));
    fader.mouseDrag(mouseEventAt(fader, {10.0f, 20.0f}, {10.0f, 10.0f}, 1, true));
    // The value follows the vertical distance from the press and ignores the sideways move: 43 -
    // 10 = 33 pixels gives 1 - 33/66 = 0.5.
    fader.mouseDrag(mouseEventAt(fader, {12.0f, 43.0f}, {10.0f, 10.0f}, 1, true));
    EXPECT_FLOAT_EQ(fader.value(), 0.5f);
    fader.mouseDrag(mouseEventAt(fader, {12.0f, 300.0f}, {10.0f, 10.0f}, 1, true));
    EXPECT_EQ(fader.value(), 0.0f) << "clamped";
    fader.mouseUp(mouseEventAt(fader, {12.0f, 300.0f}, {10.0f, 10.0f}, 1, true));

    ASSERT_EQ(delegate.calls.size(), 3u) << "the release after a drag adds nothing";
    for (const auto& call : delegate.calls)
        EXPECT_FALSE(call.second);
}

// A press at 80 lands beside the thumb, which sits at 0..34. The unchanged value and empty record
// also show that a press alone does not jump the thumb, so the jump in click() happens on release.
TEST_F(RFaderTest, DragThatStartedBesideTheThumbDoesNotMoveIt)
{
    fader.setValue(1.0f, false, false);
    fader.mouseDown(mouseEventAt(fader, {10.0f, 80.0f}, {10.0f, 80.0f}));
    fader.mouseDrag(mouseEventAt(fader, {10.0f, 60.0f}, {10.0f, 80.0f}, 1, true));
    EXPECT_EQ(fader.value(), 1.0f);
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(RFaderTest, DoubleClickWheelAndSetValueNotifyAsTheySay)
{
    fader.setValue(0.25f, false, false);
    EXPECT_TRUE(delegate.calls.empty()) << "no notification when not asked";

    // A double-click anywhere returns the fader to 1 and reports it as a finished change.
    fader.mouseDoubleClick(mouseEventAt(fader, {5.0f, 90.0f}, {5.0f, 90.0f}, 2));
    EXPECT_EQ(fader.value(), 1.0f);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_TRUE(delegate.calls.back().second);

    juce::MouseWheelDetails wheel{};
    // Wheel deltas add to the value: 1 - 0.1 = 0.9.
    wheel.deltaY = -0.1f;
    fader.mouseWheelMove(mouseEventAt(fader, {5.0f, 5.0f}, {5.0f, 5.0f}), wheel);
    EXPECT_FLOAT_EQ(fader.value(), 0.9f);
    EXPECT_TRUE(delegate.calls.back().second);

    wheel.deltaY = 0.5f; // clamped at the top
    fader.mouseWheelMove(mouseEventAt(fader, {5.0f, 5.0f}, {5.0f, 5.0f}), wheel);
    EXPECT_EQ(fader.value(), 1.0f);
    // The report count is taken once the value sits at 1. The later wheel move and the clamped
    // setValue(3) can then be shown to add nothing.
    const auto callsAtTop = delegate.calls.size();
    fader.mouseWheelMove(mouseEventAt(fader, {5.0f, 5.0f}, {5.0f, 5.0f}), wheel);
    fader.setValue(3.0f, true, true);
    EXPECT_EQ(delegate.calls.size(), callsAtTop) << "a value that stays the same is not reported";

    fader.setValue(-2.0f, true, true);
    EXPECT_EQ(fader.value(), 0.0f);
}

TEST_F(RFaderTest, HorizontalFaderRunsLeftToRightAndTakesTheSidewaysWheel)
{
    // The 31-pixel-wide thumb in a 131-wide fader leaves 100 pixels of travel, with value 0 at the
    // left.
    fader.setVertical(false);
    fader.setSize(131, 34); // travel 100 pixels
    fader.setValue(0.0f, false, false);

    // A click at x 75 gives 75/100 = 0.75.
    fader.mouseDown(mouseEventAt(fader, {75.0f, 10.0f}, {75.0f, 10.0f}));
    fader.mouseUp(mouseEventAt(fader, {75.0f, 10.0f}, {75.0f, 10.0f}));
    EXPECT_FLOAT_EQ(fader.value(), 0.75f);

    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.05f;
    // A large enough sideways delta wins over the vertical one: 0.75 - 0.25 = 0.5.
    wheel.deltaX = -0.25f;
    fader.mouseWheelMove(mouseEventAt(fader, {5.0f, 5.0f}, {5.0f, 5.0f}), wheel);
    EXPECT_FLOAT_EQ(fader.value(), 0.5f);
    wheel.deltaX = 0.0005f; // too small: the vertical delta counts
    fader.mouseWheelMove(mouseEventAt(fader, {5.0f, 5.0f}, {5.0f, 5.0f}), wheel);
    // This time the vertical delta applies: 0.5 + 0.05 = 0.55.
    EXPECT_FLOAT_EQ(fader.value(), 0.55f);
}

TEST_F(RFaderTest, PaintsTheThumbAtItsTravelOffsetUnlessDisabled)
{
    fader.setValue(1.0f, false, false);
    // At value 1 the thumb covers rows 0..33, so row 0 is opaque and row 34 is clear.
    auto painted = paintComponent(fader);
    EXPECT_EQ(painted.getPixelAt(15, 0).getAlpha(), 255) << "value 1: thumb at the top";
    EXPECT_EQ(painted.getPixelAt(15, 34).getAlpha(), 0);

    fader.setValue(0.0f, false, false);
    painted = paintComponent(fader);
    EXPECT_EQ(painted.getPixelAt(15, 65).getAlpha(), 0);
    EXPECT_EQ(painted.getPixelAt(15, 66).getAlpha(), 255) << "value 0: thumb at the bottom";

    fader.setEnabled(false);
    painted = paintComponent(fader);
    // Row 80 lies inside the thumb at value 0, so a disabled fader paints no thumb there.
    EXPECT_EQ(painted.getPixelAt(15, 80).getAlpha(), 0);
}

TEST_F(RFaderTest, WithoutAThumbTheWholeLengthIsTravel)
{
    fader.setThumbImage({});
    // With no thumb the whole 100-pixel height is travel, so a click at 50 gives 1 - 50/100 = 0.5.
    EXPECT_EQ(fader.travelLength(), 100);
    click(50.0f);
    EXPECT_FLOAT_EQ(fader.value(), 0.5f);
    EXPECT_EQ(paintComponent(fader).getPixelAt(10, 60).getAlpha(), 0);
}

TEST_F(RFaderTest, AThumbAsLongAsTheFaderLeavesNoTravelAndNoDivisionByZero)
{
    // The fader is as tall as the 34-pixel thumb, which leaves zero travel. Clicks and drags must
    // then leave the value at 0.5.
    fader.setSize(31, 34);
    fader.setValue(0.5f, false, false);
    click(30.0f);
    fader.mouseDown(mouseEventAt(fader, {10.0f, 10.0f}, {10.0f, 10.0f}));
    fader.mouseDrag(mouseEventAt(fader, {10.0f, 20.0f}, {10.0f, 10.0f}, 1, true));
    EXPECT_EQ(fader.value(), 0.5f);
}

// --- CPlayerKeyboard --------------------------------------------------------

TEST(CPlayerKeyboardTest, NamesOnlyTheCKeysWhileLabelsAreShown)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard(state);
    EXPECT_TRUE(keyboard.showsNoteLabels());
    EXPECT_EQ(keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);

    // Middle C (60) is in octave 3 by default, so 48 is C2, 0 is C-2 and 120 is C8. The D, E and B
    // keys stay blank.
    const std::vector<std::pair<int, juce::String>> expected{
        {60, "C3"}, {62, ""}, {64, ""}, {71, ""}, {48, "C2"}, {0, "C-2"}, {120, "C8"}};
    for (const auto& [note, text] : expected)
        EXPECT_EQ(keyboard.getWhiteNoteText(note), text) << note;

    // Changing middle C's octave shifts every name, so 60 becomes C4.
    keyboard.setOctaveForMiddleC(4);
    EXPECT_EQ(keyboard.getWhiteNoteText(60), "C4");

    keyboard.setShowNoteLabels(false);
    for (int note = 0; note < 128; ++note)
        EXPECT_TRUE(keyboard.getWhiteNoteText(note).isEmpty()) << note;
}

// --- CLookAndFeel -----------------------------------------------------------

TEST(CLookAndFeelTest, SetsItsColoursAndMenuFont)
{
    CLookAndFeel lf;
    // Each colour id is paired with the ARGB value the look-and-feel must install. The id is
    // printed in hex on failure.
    const std::vector<std::pair<int, juce::uint32>> colours{
        {juce::TextButton::buttonColourId, 0xfffffafa},
        {juce::ScrollBar::thumbColourId, 0xffd3d3d3},
        {juce::ProgressBar::backgroundColourId, 0xff00ffff},
        {juce::ProgressBar::foregroundColourId, 0xff87ceeb}};
    for (const auto& [id, argb] : colours)
        EXPECT_EQ(lf.findColour(id).getARGB(), argb) << std::hex << id;

    EXPECT_FLOAT_EQ(lf.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_FALSE(lf.getPopupMenuFont().isBold());
}

TEST(CLookAndFeelTest, MenuBarBackgroundIsLightGrey)
{
    CLookAndFeel lf;
    juce::MenuBarComponent bar;
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    juce::Graphics g(image);
    // Opposite corners of the 40x20 bar are checked, so the fill must cover the whole area.
    lf.drawMenuBarBackground(g, 40, 20, false, bar);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(image.getPixelAt(39, 19), juce::Colour(0xffd3d3d3));
}

class ComboBoxDrawingTest : public ::testing::Test
{
protected:
    // Each part of the box gets its own colour, so any pixel read back tells which part drew it.
    // The button colour starts transparent, so no lozenge is drawn by default.
    ComboBoxDrawingTest()
    {
        box.setSize(100, 20);
        box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
        box.setColour(juce::ComboBox::outlineColourId, juce::Colours::blue);
        box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffff0000));
        box.setColour(juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    }

    // Draws into a fresh transparent 100x20 image, with the arrow button in the rightmost 20
    // pixels (x 80..99, full height).
    juce::Image draw(bool buttonDown = false)
    {
        juce::Image image(juce::Image::ARGB, 100, 20, true);
        juce::Graphics g(image);
        lf.drawComboBox(g, 100, 20, buttonDown, 80, 0, 20, 20, box);
        return image;
    }

    // Counts pixels in the button area that are strongly red with little green. The red arrows
    // pass this test; the white body, blue outline and green button do not.
    static int countArrowPixels(const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 80; x < 100; ++x)
                if (image.getPixelAt(x, y).getRed() > 200 && image.getPixelAt(x, y).getGreen() < 80)
                    ++n;
        return n;
    }

    CLookAndFeel lf;
    juce::ComboBox box;
};

TEST_F(ComboBoxDrawingTest, DrawsOutlineAndArrowsWhenEnabled)
{
    const auto image = draw();
    EXPECT_EQ(image.getPixelAt(40, 10), juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(40, 0), juce::Colours::blue) << "1-pixel outline without focus";
    EXPECT_EQ(image.getPixelAt(40, 1), juce::Colours::white);
    EXPECT_GT(countArrowPixels(image), 20);
    // The upper arrow points up from the middle of the button, the lower one down.
    EXPECT_EQ(image.getPixelAt(90, 8).getRed(), 255);
    // Red above (y 8) and below (y 12) the middle row belongs to the upper and lower arrows.
    EXPECT_EQ(image.getPixelAt(90, 12).getRed(), 255);
    EXPECT_EQ(image.getPixelAt(90, 10), juce::Colours::white) << "a gap between the arrows";
}

TEST_F(ComboBoxDrawingTest, DisabledBoxShowsNoArrows)
{
    box.setEnabled(false);
    EXPECT_EQ(countArrowPixels(draw()), 0);
}

TEST_F(ComboBoxDrawingTest, ButtonColourDrawsALozengeOnlyWhenVisible)
{
    const auto withoutButton = draw();
    // With a transparent button colour, the button area shows the white background.
    EXPECT_EQ(withoutButton.getPixelAt(82, 2), juce::Colours::white);

    box.setColour(juce::ComboBox::buttonColourId, juce::Colours::green);
    const auto withButton = draw();
    // A visible green button colour paints a lozenge whose pixels lean green, and a pressed button
    // changes its look.
    EXPECT_NE(withButton.getPixelAt(82, 10), juce::Colours::white);
    EXPECT_GT(withButton.getPixelAt(82, 10).getGreen(), withButton.getPixelAt(82, 10).getRed());
    EXPECT_NE(draw(true).getPixelAt(82, 10), withButton.getPixelAt(82, 10)) << "a pressed button looks different";
}
