/*
 * Tests the level meter, the VU filmstrip meter, their shared decay driver, the refresh that
 * raises meters from peak values, the loading overlay with its spinner, and the built-in pictures.
 * Most checks paint a component into a transparent image and read pixel alpha or red back. A meter
 * only moves through raiseLevel or raiseGain, which never lower it, and through decayStep, which
 * lowers it by one decibel. settleAt therefore drops a meter to its resting level first, so each
 * case starts from the same place. The driver is a process-wide singleton, so driver counts are
 * compared with the count seen before the test.
 */
#include "editor/CDefaultPictures.h"
#include "editor/CLoadingComponent.h"
#include "editor/CSpinner.h"
#include "editor/MeterRefresh.h"
#include "editor/RLevelMeter.h"
#include "editor/RLevelMeterDriver.h"
#include "editor/RVUMeter.h"

#include "PictureFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

using namespace picturetest;

namespace
{
// Meter pictures are filled with opaque white. Once painted onto a transparent image, a lit pixel
// then reads alpha 255 and an uncovered one reads alpha 0.
juce::Image opaque(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), juce::Colours::white);
    return image;
}

// Lets a meter fall to its resting level and then raises it to dB.
void settleAt(RLevelMeter& meter, float dB)
{
    // The loop ends because the level stops one decibel below the minimum, for example at -31 for
    // the default -30. Raising from there sets any target above the resting level. A target below
    // it leaves the meter where it is.
    while (meter.levelDb() >= meter.minimumDb())
        meter.decayStep();
    meter.raiseLevel(dB);
}

// Calls the singleton's timer callback directly instead of waiting for the timer. Each call is one
// decay step for every registered meter.
void tick(int times)
{
    for (int i = 0; i < times; ++i)
        RLevelMeterDriver::getInstance()->timerCallback();
}

// Builds a vertical 2 x 14 meter. The id goes into property "2", which raiseMetersFromPeaks reads.
// A void var leaves the property unset, which covers meters with no id.
std::unique_ptr<RLevelMeter> meterWithId(const juce::var& id)
{
    auto meter = std::make_unique<RLevelMeter>(opaque(2, 14));
    if (!id.isVoid())
        meter->getProperties().set("2", id);
    return meter;
}
} // namespace

// --- RLevelMeter ------------------------------------------------------------

TEST(RLevelMeterTest, TakesThePictureSizeAndStartsFull)
{
    // The component takes the picture's size, and a picture taller than wide makes a vertical
    // meter. The meter starts at 0 dB on a -30..0 scale.
    RLevelMeter vertical(opaque(2, 14));
    EXPECT_EQ(vertical.getWidth(), 2);
    EXPECT_EQ(vertical.getHeight(), 14);
    EXPECT_FALSE(vertical.isHorizontal());
    EXPECT_FALSE(vertical.isLedMode());
    EXPECT_FALSE(vertical.isOpaque());
    EXPECT_EQ(vertical.levelDb(), 0.0f);
    EXPECT_EQ(vertical.minimumDb(), -30.0f);
    EXPECT_EQ(vertical.maximumDb(), 0.0f);

    RLevelMeter horizontal(opaque(14, 2));
    EXPECT_TRUE(horizontal.isHorizontal());
}

TEST(RLevelMeterTest, RaisesToTheGainInDecibelsButNeverLowers)
{
    RLevelMeter meter(opaque(2, 14));
    meter.setMinimumDb(-150.0f); // so that it can rest below -100 dB
    struct Case { float gain, expectedDb; };
    // Each expected value is 20 * log10(gain): 0.5 gives -6.0206 and 0.1 gives -20. A gain of 2
    // gives +6.0206, which is kept even though it is above the 0 dB maximum.
    for (const auto& c : {Case{0.5f, -6.0206f}, Case{0.1f, -20.0f}, Case{1.0f, 0.0f}, Case{2.0f, 6.0206f}})
    {
        settleAt(meter, -150.0f);
        meter.raiseGain(c.gain);
        EXPECT_NEAR(meter.levelDb(), c.expectedDb, 1e-3) << c.gain;
    }

    settleAt(meter, -150.0f);
    const float resting = meter.levelDb();
    for (float silent : {0.0f, -1.0f, 1e-6f}) // all count as -100 dB
    {
        // With the minimum at -150 the meter rests at -151, so a raise to -100 dB shows. Settling
        // again must return to the same resting level every time round the loop.
        meter.raiseGain(silent);
        EXPECT_EQ(meter.levelDb(), -100.0f) << silent;
        settleAt(meter, -150.0f);
        ASSERT_EQ(meter.levelDb(), resting);
    }
    settleAt(meter, -99.0f);
    // The meter is already at -99, so the silent gain's -100 dB is lower and changes nothing.
    // Likewise, -12 after -10 is ignored below.
    meter.raiseGain(0.0f);
    EXPECT_EQ(meter.levelDb(), -99.0f);
    meter.raiseLevel(-10.0f);
    meter.raiseLevel(-12.0f);
    EXPECT_EQ(meter.levelDb(), -10.0f);
}

TEST(RLevelMeterTest, FallsOneDecibelPerTickUntilBelowItsMinimum)
{
    RLevelMeter meter(opaque(2, 14));
    // Thirty steps bring the level from 0 to -30. One more step gives -31. Later steps stop
    // because the level is already below the minimum.
    meter.decayStep();
    EXPECT_EQ(meter.levelDb(), -1.0f);
    for (int i = 0; i < 29; ++i)
        meter.decayStep();
    EXPECT_EQ(meter.levelDb(), -30.0f) << "still at the minimum";
    meter.decayStep();
    EXPECT_EQ(meter.levelDb(), -31.0f);
    for (int i = 0; i < 10; ++i)
        meter.decayStep();
    EXPECT_EQ(meter.levelDb(), -31.0f) << "rests just below the minimum";
}

TEST(RLevelMeterTest, MaximumIsTakenOnlyWhileAboveTheMinimum)
{
    RLevelMeter meter(opaque(2, 14));
    meter.setMaximumDb(-6.0f);
    EXPECT_EQ(meter.maximumDb(), -6.0f);
    // Raising the minimum to 0 makes -3 no longer above it, so the earlier -6 maximum stays.
    meter.setMinimumDb(0.0f);
    meter.setMaximumDb(-3.0f);
    EXPECT_EQ(meter.maximumDb(), -6.0f);
}

TEST(RLevelMeterTest, VerticalBarIsUncoveredFromTheBottom)
{
    RLevelMeter meter(opaque(2, 14));
    // On the 14-row bar over -30..0, the lit rows from the bottom are the level's fraction of the
    // range. At -15 dB, half of the 14 rows (7) are lit. At -3 dB the share is 0.9 * 14 = 12.6
    // rows, shown as 13, so row 1 is the first lit row. Levels above 0 show the full bar, and
    // levels at or below -30 show nothing.
    struct Case { float dB; int firstLitRow; };
    for (const auto& c : {Case{-15.0f, 7}, Case{0.0f, 0}, Case{-30.0f, 14}, Case{-31.0f, 14}, Case{-3.0f, 1},
                          Case{6.0f, 0}})
    {
        settleAt(meter, c.dB);
        const auto painted = paintComponent(meter);
        for (int y = 0; y < 14; ++y)
            EXPECT_EQ(painted.getPixelAt(0, y).getAlpha(), y >= c.firstLitRow ? 255 : 0)
                << c.dB << " dB, row " << y;
    }
}

TEST(RLevelMeterTest, HorizontalBarGrowsFromTheLeft)
{
    RLevelMeter meter(opaque(14, 2));
    struct Case { float dB; int litColumns; };
    // At -15 dB, half of the 14 columns are lit, counted from x = 0.
    for (const auto& c : {Case{-15.0f, 7}, Case{0.0f, 14}, Case{-31.0f, 0}, Case{-40.0f, 0}})
    {
        settleAt(meter, c.dB);
        const auto painted = paintComponent(meter);
        for (int x = 0; x < 14; ++x)
            EXPECT_EQ(painted.getPixelAt(x, 1).getAlpha(), x < c.litColumns ? 255 : 0) << c.dB << " dB, column " << x;
    }
}

TEST(RLevelMeterTest, LedModeFadesTheWholePictureWithTheLevel)
{
    RLevelMeter meter(opaque(4, 4));
    meter.setLedMode(true);
    struct Case { float dB; int alpha; };
    // Alpha follows the level's place in the range, so -15 dB gives half of 255. The tolerance of
    // 1 accepts 127 or 128.
    for (const auto& c : {Case{-30.0f, 0}, Case{0.0f, 255}, Case{-15.0f, 128}, Case{-45.0f, 0}})
    {
        settleAt(meter, c.dB);
        EXPECT_NEAR(paintComponent(meter).getPixelAt(3, 0).getAlpha(), c.alpha, 1) << c.dB;
    }
}

// --- RVUMeter ---------------------------------------------------------------

TEST(RVUMeterTest, BuiltInStripGivesSixtySquareFramesOnATwentyDecibelScale)
{
    // The built-in strip is 100 x 6000, so square frames give 60 frames of 100 x 100.
    RVUMeter meter(CDefaultPictures::vuMeter());
    EXPECT_EQ(meter.frameCount(), 60);
    EXPECT_EQ(meter.getWidth(), 100);
    EXPECT_EQ(meter.getHeight(), 100);
    EXPECT_EQ(meter.minimumDb(), -20.0f);

    struct Case { float dB; int frame; };
    // The frame is the level's place in -20..0 times 59, truncated. -10 gives 29.5, so frame 29.
    // -1 gives 0.95 * 59 = 56.05, so frame 56. Levels outside the range clamp to frame 0 or frame
    // 59.
    for (const auto& c : {Case{-10.0f, 29}, Case{0.0f, 59}, Case{-20.0f, 0}, Case{-30.0f, 0}, Case{-1.0f, 56},
                          Case{3.0f, 59}})
    {
        settleAt(meter, c.dB);
        EXPECT_EQ(meter.currentFrame(), c.frame) << c.dB << " dB";
    }
}

TEST(RVUMeterTest, PaintsTheChosenFrameAtTheTop)
{
    // Each 10 x 10 frame is filled with red equal to its index, so the red of pixel (5, 5) names
    // the frame drawn at the component's origin.
    RVUMeter meter(numberedFilmstrip(60, 10));
    for (const auto& [dB, frame] : std::vector<std::pair<float, int>>{{-10.0f, 29}, {0.0f, 59}, {-25.0f, 0}})
    {
        settleAt(meter, dB);
        EXPECT_EQ(paintComponent(meter).getPixelAt(5, 5).getRed(), frame) << dB;
    }
}

TEST(RVUMeterTest, FrameCountRecutsTheStripWhenAboveOne)
{
    RVUMeter meter(numberedFilmstrip(60, 10));
    // A count of 1 keeps the square cut, 600 rows / 10 = 60 frames.
    meter.setFrameCount(1);
    EXPECT_EQ(meter.frameCount(), 60);
    // 600 rows / 30 = 20-row frames. The last frame covers strip rows 580..599, which hold squares
    // 58 and 59, so y 15 falls in square 59.
    meter.setFrameCount(30); // frames of 10 x 20
    EXPECT_EQ(meter.frameCount(), 30);
    EXPECT_EQ(meter.getHeight(), 20);
    settleAt(meter, 0.0f);
    EXPECT_EQ(meter.currentFrame(), 29);
    EXPECT_EQ(paintComponent(meter).getPixelAt(5, 15).getRed(), 59) << "lower half of the last double frame";

    meter.setFrameCount(7); // 600 rows do not divide: frames of 85, the last whole one is 6
    settleAt(meter, 0.0f);
    EXPECT_EQ(meter.currentFrame(), 6);
}

// --- RLevelMeterDriver and the editor's refresh -----------------------------

TEST(RLevelMeterDriverTest, RunsWhileMetersLiveAndDecaysThemAll)
{
    // Each meter registers on construction and leaves the driver on destruction. Other tests may
    // already have meters alive, so only the change in count is checked.
    auto* driver = RLevelMeterDriver::getInstance();
    const int before = driver->meterCount();
    {
        RLevelMeter a(opaque(2, 14));
        RVUMeter b(numberedFilmstrip(60, 10));
        EXPECT_EQ(driver->meterCount(), before + 2);
        EXPECT_TRUE(driver->isTimerRunning());
        EXPECT_EQ(driver->getTimerInterval(), 50);

        // Five ticks take both meters from their 0 dB start to -5.
        tick(5);
        EXPECT_EQ(a.levelDb(), -5.0f);
        EXPECT_EQ(b.levelDb(), -5.0f);
    }
    EXPECT_EQ(driver->meterCount(), before);
    // Whether the timer stops can only be checked when this test's meters were the only ones.
    if (before == 0)
    {
        EXPECT_FALSE(driver->isTimerRunning());
    }
}

TEST(MeterRefreshTest, RaisesEachMeterFromThePeakOfItsId)
{
    // Entry i holds 0.5 + 0.01 * i, so each value is distinct and shows which entry a meter read.
    // A meter with id n reads entry n - 1.
    std::array<float, meterPeakCount> peaks{};
    for (int i = 0; i < meterPeakCount; ++i)
        peaks[static_cast<std::size_t>(i)] = 0.5f + 0.01f * static_cast<float>(i);

    std::vector<std::unique_ptr<RLevelMeter>> owned;
    // Ids 1, 34 and 33 read entries 0, 33 and 32. Zero, negative, missing, text and past-the-end
    // ids must leave their meters untouched.
    for (const juce::var& id : {juce::var(1), juce::var(34), juce::var(0), juce::var(35), juce::var(-1), juce::var(),
                                juce::var("abc"), juce::var(33)})
        owned.push_back(meterWithId(id));
    juce::Array<RLevelMeter*> meters;
    for (auto& m : owned)
    {
        // Raising to -100 after settling does nothing, because the resting level is -31. Every
        // peak here is at least -6 dB, so any meter that reads a peak shows it.
        settleAt(*m, -100.0f);
        meters.add(m.get());
    }
    const float resting = owned[0]->levelDb();

    raiseMetersFromPeaks(meters, peaks.data());
    EXPECT_NEAR(owned[0]->levelDb(), 20.0f * std::log10(0.5f), 1e-3) << "id 1 reads entry 0";
    EXPECT_NEAR(owned[1]->levelDb(), 20.0f * std::log10(0.83f), 1e-3) << "id 34 reads entry 33";
    EXPECT_NEAR(owned[7]->levelDb(), 20.0f * std::log10(0.82f), 1e-3);
    for (int i : {2, 3, 4, 5, 6})
        EXPECT_EQ(owned[static_cast<std::size_t>(i)]->levelDb(), resting) << "meter " << i << " never rises";
}

TEST(MeterRefreshTest, FullScaleSignalHoldsNearTheTopAndSilenceFallsTwentyDecibelsASecond)
{
    auto meter = meterWithId(1);
    juce::Array<RLevelMeter*> meters{meter.get()};
    std::array<float, meterPeakCount> peaks{};

    // One refresh and one decay tick every 50 ms.
    for (int i = 0; i < 40; ++i)
    {
        // A full-scale peak raises the meter to 0 dB each round, and the tick then takes one
        // decibel off. The level therefore never drops below -1.
        peaks[0] = 1.0f;
        raiseMetersFromPeaks(meters, peaks.data());
        tick(1);
        EXPECT_GE(meter->levelDb(), -1.0f);
    }
    // From here each refresh raises to -100 dB, which is ignored, and each tick lowers 1 dB.
    // Twenty 50 ms ticks make one second and 20 dB.
    peaks[0] = 0.0f;
    const float held = meter->levelDb();
    for (int i = 0; i < 20; ++i)
    {
        raiseMetersFromPeaks(meters, peaks.data());
        tick(1);
    }
    EXPECT_FLOAT_EQ(meter->levelDb(), held - 20.0f);
}

// --- CLoadingComponent and CSpinner -----------------------------------------

TEST(CLoadingComponentTest, LaysOutSpinnerHintAndBar)
{
    CLoadingComponent overlay;
    EXPECT_FALSE(overlay.isOpaque());
    EXPECT_EQ(overlay.progress, -1.0);
    EXPECT_EQ(overlay.hintLabel().getName(), "Hint");
    EXPECT_EQ(overlay.hintLabel().getText(), "Please wait...");
    // 36 is the JUCE flag set for centred, which is horizontally centred plus vertically centred.
    EXPECT_EQ(overlay.hintLabel().getJustificationType().getFlags(), 36);
    EXPECT_EQ(overlay.backgroundColour(), juce::Colour(0xffd3d3d3));
    EXPECT_TRUE(overlay.spinner().isVisible());
    EXPECT_TRUE(overlay.hintLabel().isVisible());
    EXPECT_TRUE(overlay.progressBar().isVisible());

    // The bounds below show a 50 x 50 spinner centred across the width, the full-width hint 10 px
    // below it, and then a bar inset by 50 px on each side, 25 px high, 10 px below the hint.
    overlay.setSize(593, 242);
    EXPECT_EQ(overlay.spinner().getBounds(), juce::Rectangle<int>(271, 58, 50, 50));
    EXPECT_EQ(overlay.hintLabel().getBounds(), juce::Rectangle<int>(0, 118, 593, 50));
    EXPECT_EQ(overlay.progressBar().getBounds(), juce::Rectangle<int>(50, 178, 493, 25));
}

TEST(CLoadingComponentTest, ThemeColourContrastsHintAndBar)
{
    CLoadingComponent overlay;
    const juce::Colour c(0xff203040);
    overlay.setThemeColour(c);
    EXPECT_EQ(overlay.backgroundColour(), c);
    // The hint text uses the colour's 0.7 contrast and the bar fill uses the 0.5 contrast. The bar
    // background uses the theme colour itself.
    EXPECT_EQ(overlay.hintLabel().findColour(juce::Label::textColourId), c.contrasting(0.7f));
    EXPECT_EQ(overlay.progressBar().findColour(juce::ProgressBar::foregroundColourId), c.contrasting(0.5f));
    EXPECT_EQ(overlay.progressBar().findColour(juce::ProgressBar::backgroundColourId), c);

    overlay.setSize(20, 20);
    juce::Image image(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(image);
    overlay.paint(g);
    // paint fills the whole overlay with the theme colour.
    EXPECT_EQ(image.getPixelAt(1, 1), c);
}

TEST(CSpinnerTest, StepsRoundTwelvePetalsLeavingNoChildBehindWhileHidden)
{
    CLoadingComponent overlay;
    overlay.setSize(593, 242);
    auto& spinner = overlay.spinner();
    EXPECT_TRUE(spinner.isTimerRunning()) << "runs from the overlay's construction";
    EXPECT_EQ(spinner.getTimerInterval(), 75);

    paintComponent(spinner); // computes the petal shape
    std::vector<int> steps;
    for (int i = 0; i < 14; ++i)
    {
        // Each timer callback moves the highlighted petal from 1 to 12 and then wraps back to 1.
        // It adds no child component, and the desktop animator is not started.
        spinner.timerCallback();
        steps.push_back(spinner.step());
        EXPECT_EQ(spinner.getNumChildComponents(), 0);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2}));
    EXPECT_FALSE(juce::Desktop::getInstance().getAnimator().isAnimating()) << "nothing fades off screen";

    // Hiding the spinner stops its timer, and showing it starts the timer again.
    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isTimerRunning());
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isTimerRunning());
}

TEST(CSpinnerTest, PaintsAFaintRingOfPetalsAroundItsCentre)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    const auto painted = paintComponent(spinner);

    // Petal 0 hangs below the pivot, petal 6 stands above it; the pivot itself is clear.
    const juce::Point<int> pivot(25, 25);
    EXPECT_EQ(painted.getPixelAt(pivot.x, pivot.y).getAlpha(), 0);
    EXPECT_NEAR(painted.getPixelAt(25, 44).getAlpha(), 77, 2) << "dark grey at 0.3";
    EXPECT_NEAR(painted.getPixelAt(25, 44).getRed(), 0x55, 3);
    EXPECT_NEAR(painted.getPixelAt(25, 6).getAlpha(), 77, 2);
    EXPECT_NEAR(painted.getPixelAt(44, 25).getAlpha(), 77, 2);
    EXPECT_EQ(painted.getPixelAt(40, 40).getAlpha(), 0) << "between petals";
}

TEST(CSpinnerTest, ProgressPetalDrawsItsPathBrightly)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    paintComponent(spinner);

    // Rotation 6 of twelve turns the petal half round, so it moves from below the pivot to above
    // it. Its alpha is 0.8 * 255 = 204.
    CSpinner::ProgressPetal petal(spinner.petalPath(), spinner.petalRotation(6));
    petal.setSize(50, 50);
    const auto painted = paintComponent(petal);
    EXPECT_NEAR(painted.getPixelAt(25, 6).getAlpha(), 204, 2) << "dark grey at 0.8, turned half round";
    EXPECT_EQ(painted.getPixelAt(25, 44).getAlpha(), 0);

    // An empty path paints nothing.
    CSpinner::ProgressPetal empty({}, {});
    empty.setSize(50, 50);
    EXPECT_EQ(paintComponent(empty).getPixelAt(25, 25).getAlpha(), 0);
}

// --- Built-in pictures ------------------------------------------------------

TEST(DefaultPicturesTest, DecodeAtTheirSizes)
{
    // The button picture holds two 17 x 17 halves side by side. The VU strip holds 60 frames of
    // 100 x 100 stacked vertically.
    struct Case { const char* name; std::function<juce::Image()> load; int width, height; };
    const std::vector<Case> cases{{"button", CDefaultPictures::imageButton, 34, 17},
                                  {"thumb", CDefaultPictures::faderThumb, 31, 34},
                                  {"meter", CDefaultPictures::levelMeter, 2, 14},
                                  {"vu", CDefaultPictures::vuMeter, 100, 6000},
                                  {"panel", CDefaultPictures::panelBackground, 593, 242}};
    for (const auto& c : cases)
    {
        const auto image = c.load();
        ASSERT_TRUE(image.isValid()) << c.name;
        EXPECT_EQ(image.getWidth(), c.width) << c.name;
        EXPECT_EQ(image.getHeight(), c.height) << c.name;
    }
}

TEST(DefaultPicturesTest, ShowWhatTheirControlsNeed)
{
    // The meter bar and the panel are lit or painted all over.
    for (const auto& image : {CDefaultPictures::levelMeter(), CDefaultPictures::panelBackground()})
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 255) << x << "," << y;

    // The pressed half of the button differs from the released half.
    const auto button = CDefaultPictures::imageButton();
    int differing = 0;
    // Each pixel of the left 17 x 17 half is compared with the pixel 17 columns to its right.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x)
            differing += button.getPixelAt(x, y) != button.getPixelAt(x + 17, y) ? 1 : 0;
    EXPECT_GT(differing, 30);

    // The needle moves from frame to frame: neighbouring frames differ, and so do the ends.
    const auto vu = CDefaultPictures::vuMeter();
    // Counts the pixels that differ between frames a and b, which start at rows a * 100 and b *
    // 100.
    auto frameDifference = [&vu](int a, int b) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                n += vu.getPixelAt(x, a * 100 + y) != vu.getPixelAt(x, b * 100 + y) ? 1 : 0;
        return n;
    };
    EXPECT_GT(frameDifference(0, 59), 100);
    // Checks the neighbour pairs starting at frames 0, 6, ..., 54.
    for (int k = 0; k < 59; k += 6)
        EXPECT_GT(frameDifference(k, k + 1), 0) << k;
}
