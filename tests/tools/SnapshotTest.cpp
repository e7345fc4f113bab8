// kx17 snapshot: instruments packed in-process with their layouts, the command run
// in-process and its picture read back.

#include "PackFixtures.h"

#include "kx17/Commands.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "resources/DefaultLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace packtest;

namespace
{
// Fixture: each test gets a fresh temporary folder holding one silent WAVE sample that every
// packed instrument names. Helpers pack an instrument from layout text, run the snapshot command
// with standard error captured, and load the picture it wrote.
class SnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives an unused name in the temporary directory, and createDirectory
        // makes that name a folder, so every file of a test lives under one path that TearDown
        // removes.
        folder = juce::File::createTempFile("kx17-snapshot");
        folder.createDirectory();
        // A hundred zero values written with put16 make a short silent mono sample.
        Bytes silence;
        for (int i = 0; i < 100; ++i)
            put16(silence, 0);
        // The one zone of every instrument names tone.wav, so the sample is written once here for
        // all tests.
        writeFile(folder.getChildFile("tone.wav"), waveBytes({ .channels = 1, .data = silence }));
    }
    void TearDown() override { folder.deleteRecursively(); }

    // An instrument with the given layout text.
    juce::File instrument(const juce::String& layout, const juce::String& name = "test.ose")
    {
        // The layout always goes to layout.xml, so each call replaces the one before. The
        // instrument's own file name keeps instruments apart, as with empty.ose.
        folder.getChildFile("layout.xml").replaceWithText(layout);
        const juce::String json = R"({ "name": "Snapshot Piano", "layout": "layout.xml", "settings": { "streaming": 0 },
            "groups": [ { "name": "Keys", "zones": [ { "sampleName": "tone.wav" } ] } ] })";
        kx17::InstrumentDescription description;
        // fromText is given a path inside folder, beside layout.xml and tone.wav, which the JSON
        // names relatively.
        const auto parsed = kx17::InstrumentDescription::fromText(json, folder.getChildFile("d.json"), description);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function that
        // returns a value. The file is returned either way, and the failure is still recorded.
        EXPECT_TRUE(parsed.wasOk()) << parsed.getErrorMessage();
        const auto file = folder.getChildFile(name);
        const auto written = kx17::InstrumentWriter::write(description, file);
        EXPECT_TRUE(written.wasOk()) << written.getErrorMessage();
        return file;
    }

    int snapshot(kx17::Arguments arguments)
    {
        // The command is found by name in the same table the kx17 tool lists, so the run function
        // tested is the registered one.
        for (const auto& command : kx17::commands())
            if (std::string_view(command.name) == "snapshot")
            {
                ::testing::internal::CaptureStderr();
                // Only standard error is captured. errors holds every line the command wrote
                // there, for the tests to search.
                const int status = command.run(arguments);
                errors = ::testing::internal::GetCapturedStderr();
                return status;
            }
        // -1 never equals the statuses 0, 1 or 2 the tests expect, so a missing command also fails
        // every status check.
        ADD_FAILURE() << "no snapshot command";
        return -1;
    }

    juce::Image picture(const juce::String& name = "out.png") const
    {
        // loadFrom gives an invalid image when the file is missing or unreadable, which the tests
        // catch with isValid or through the bounds.
        return juce::ImageFileFormat::loadFrom(folder.getChildFile(name));
    }

    std::string out(const juce::String& name = "out.png") const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }
    static std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }

    // Pixels inside the rectangle that differ visibly between two pictures. (The
    // scaled background may come out a step apart where it is drawn in pieces.)
    static int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        // Channels are summed and alpha is ignored. For example, (100,100,100) against
        // (102,103,102) sums to 7 and counts as different, while against (102,102,102) it sums to
        // 6 and counts as the same.
        auto apart = [](juce::Colour p, juce::Colour q)
        {
            return std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                       + std::abs(p.getBlue() - q.getBlue()) > 6;
        };
        int count = 0;
        // The area is half-open: getBottom and getRight are not visited.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += apart(a.getPixelAt(x, y), b.getPixelAt(x, y)) ? 1 : 0;
        return count;
    }

    juce::File folder;
    std::string errors;
};
} // namespace

TEST_F(SnapshotTest, DefaultLayoutIsDrawnAtItsSize)
{
    // Without --size the picture takes the layout's own size, checked here as 593 by 242.
    ASSERT_EQ(snapshot({ path(instrument(defaultLayoutText())), "-o", out() }), 0) << errors;
    // (Debug builds of the framework may add assertion lines about the layout's numeric attribute names.)
    EXPECT_EQ(errors.find("kx17 snapshot:"), std::string::npos) << errors;
    const auto image = picture();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 593);
    EXPECT_EQ(image.getHeight(), 242);

    // With --size the picture comes out at exactly the requested width and height.
    ASSERT_EQ(snapshot({ path(instrument(defaultLayoutText())), "-o", out("small.png"), "--size", "300x120" }), 0) << errors;
    EXPECT_EQ(picture("small.png").getWidth(), 300);
    EXPECT_EQ(picture("small.png").getHeight(), 120);
}

TEST_F(SnapshotTest, EveryElementKindIsDrawnWhereTheLayoutPutsIt)
{
    struct Element
    {
        const char* xml;
        juce::Rectangle<int> bounds;
    };
    // Each bounds repeats its element's x, y, width and height.
    const Element elements[] = {
        { R"(<Label x="20" y="10" width="200" height="24" 2="1" 7="18" 16777957="ffffffff"/>)", { 20, 10, 200, 24 } },
        { R"(<knob x="20" y="50" width="40" height="40" 2="2"/>)", { 20, 50, 40, 40 } },
        { R"(<fader x="80" y="40" width="31" height="100" 2="3"/>)", { 80, 40, 31, 100 } },
        { R"(<Combo x="130" y="50" width="120" height="22" 2="4"/>)", { 130, 50, 120, 22 } },
        { R"(<Button x="270" y="50" width="60" height="22" 2="203" 3="1" 8="Reverb"/>)", { 270, 50, 60, 22 } },
        { R"(<Button x="350" y="50" width="17" height="17" 2="10" 10="60" 1="0"/>)", { 350, 50, 17, 17 } },
        { R"(<meter x="400" y="40" width="2" height="14" 2="1"/>)", { 400, 40, 2, 14 } },
        { R"(<vu x="420" y="40" width="100" height="100" 2="33"/>)", { 420, 40, 100, 100 } },
        { R"(<keyboard x="10" y="160" width="520" height="60" 4="36,84"/>)", { 10, 160, 520, 60 } },
    };
    // The full panel and the empty one are both 540 by 230, so the two pictures can be compared
    // pixel by pixel.
    juce::String full = R"(<Player width="540" height="230">)";
    for (const auto& e : elements)
        full << e.xml;
    full << "</Player>";

    ASSERT_EQ(snapshot({ path(instrument(full)), "-o", out() }), 0) << errors;
    // The empty panel is packed as empty.ose and drawn to empty.png, so the first instrument and
    // picture stay in place.
    ASSERT_EQ(snapshot({ path(instrument(R"(<Player width="540" height="230"/>)", "empty.ose")), "-o", out("empty.png") }), 0)
        << errors;
    const auto withControls = picture();
    const auto panelOnly = picture("empty.png");
    ASSERT_EQ(withControls.getBounds(), juce::Rectangle<int>(0, 0, 540, 230));
    ASSERT_EQ(panelOnly.getBounds(), withControls.getBounds());

    juce::RectangleList<int> covered;
    for (const auto& e : elements)
    {
        SCOPED_TRACE(e.xml);
        // At least one pixel inside each element's rectangle must differ from the bare panel.
        EXPECT_GT(differingPixels(withControls, panelOnly, e.bounds), 0) << "the control is drawn in its place";
        covered.add(e.bounds);
    }
    // Away from every control the panel is untouched.
    const juce::Rectangle<int> gaps[] = { { 0, 0, 540, 8 }, { 530, 0, 10, 230 }, { 0, 224, 540, 6 } };
    for (const auto& gap : gaps)
        EXPECT_EQ(differingPixels(withControls, panelOnly, gap), 0) << gap.toString();
}

TEST_F(SnapshotTest, LayoutErrorsAreReportedAsTheMessageBoxesSayThem)
{
    // A layout that does not build: the window shows the standard player and the
    // problem, and that is what is drawn; the status says the layout failed.
    ASSERT_EQ(snapshot({ path(instrument("<Player width=\"300\"><knob</Player>")), "-o", out() }), 1);
    EXPECT_NE(errors.find("Layout XML Format Error: "), std::string::npos) << errors;
    EXPECT_TRUE(folder.getChildFile("out.png").exists());

    // The XML is well-formed, but its root is not Player.
    ASSERT_EQ(snapshot({ path(instrument("<Panel width=\"300\"/>")), "-o", out() }), 1);
    EXPECT_NE(errors.find("No Player Node found"), std::string::npos) << errors;
}

TEST_F(SnapshotTest, BadArgumentsAndInputsAreRefused)
{
    // ose is a valid instrument, so each case fails only because of its arguments or its named
    // input.
    const auto ose = path(instrument(defaultLayoutText()));
    struct Case
    {
        kx17::Arguments arguments;
        int status;
        const char* says;
    };
    // Status 2 is for argument errors: a missing output or instrument, a second instrument, an
    // unknown option, and a --size that is missing, zero, too large or negative. -o naming the
    // instrument itself is also refused. Status 1 is for inputs that cannot be read.
    const Case cases[] = {
        { { ose }, 2, "no output file" },
        { { "-o", out() }, 2, "no instrument file" },
        { { ose, ose, "-o", out() }, 2, "one instrument only" },
        { { ose, "-o", out(), "--size" }, 2, "--size needs a value" },
        { { ose, "-o", out(), "--size", "0x10" }, 2, "--size wants WxH" },
        { { ose, "-o", out(), "--size", "10x99999" }, 2, "--size wants WxH" },
        { { ose, "-o", out(), "--size", "10x-4" }, 2, "--size wants WxH" },
        { { ose, "-o", out(), "--zoom" }, 2, "unknown option --zoom" },
        { { ose, "-o", ose }, 2, "would replace the instrument" },
        { { path(folder.getChildFile("none.ose")), "-o", out() }, 1, "no such file" },
        { { path(folder.getChildFile("tone.wav")), "-o", out() }, 1, "not an instrument file" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(snapshot(c.arguments), c.status) << c.says;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        // rfind at position 0 matches only a prefix, so the first line of errors must start with
        // the command's prefix. A later Usage line is not checked.
        EXPECT_EQ(errors.rfind("kx17 snapshot: ", 0), 0u) << errors;
        // No case may leave a picture behind. No earlier run in this test wrote out.png.
        EXPECT_FALSE(folder.getChildFile("out.png").exists());
    }
}
