// kx17 snapshot of a panel drawn with GIF pictures: an interlaced background and
// a knob strip with a transparent colour, packed in-process and drawn.

#include "../editor/GifFixtures.h"
#include "PackFixtures.h"

#include "kx17/Commands.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// RGB without alpha; near() adds full alpha before comparing.
constexpr juce::uint32 left = 0x2060c0, right = 0xe0a020, knobColour = 0x30d040;

void writeGif(const juce::File& file, const giftest::Picture& picture)
{
    const auto bytes = giftest::encode(picture);
    // Any earlier file at that path is replaced.
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// Two halves, interlaced.
giftest::Picture background()
{
    giftest::Picture p;
    p.width = 60;
    p.height = 40;
    p.globalColours = { left, right };
    p.interlaced = true;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.indexes.push_back(x < p.width / 2 ? 0 : 1);
    return p;
}

// Two 20 x 20 frames of a disc; outside the disc, the transparent colour.
giftest::Picture knobStrip()
{
    giftest::Picture p;
    p.width = 20;
    p.height = 40;
    // Index 0 is the transparent one, so its colour never shows.
    p.globalColours = { 0xff00ff, knobColour };
    p.transparentIndex = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            // Rows are taken modulo 20, so each 20-row frame has its own disc centred at (10, 10),
            // of radius just under 6.
            const int dx = x - 10, dy = y % 20 - 10;
            p.indexes.push_back(dx * dx + dy * dy < 36 ? 1 : 0);
        }
    return p;
}

bool near(juce::Colour c, juce::uint32 rgb)
{
    // The sum of the three channel differences must be at most 6; alpha is not compared.
    const auto expected = juce::Colour(0xff000000 | rgb);
    return std::abs(c.getRed() - expected.getRed()) + std::abs(c.getGreen() - expected.getGreen())
               + std::abs(c.getBlue() - expected.getBlue()) <= 6;
}
} // namespace

TEST(GifSnapshotTest, PanelDrawsItsGifBackgroundAndKnobStrip)
{
    const auto folder = juce::File::createTempFile("kx17-gif-snapshot");
    ASSERT_TRUE(folder.createDirectory());
    // Deletes the folder on every way out of the test, failed assertions included.
    struct Cleanup
    {
        juce::File f;
        ~Cleanup() { f.deleteRecursively(); }
    } cleanup { folder };

    // 200 zero bytes as the sample data of a mono wave.
    packtest::Bytes silence(200, 0);
    packtest::writeFile(folder.getChildFile("tone.wav"), packtest::waveBytes({ .channels = 1, .data = silence }));
    writeGif(folder.getChildFile("background.gif"), background());
    const auto strip = giftest::encode(knobStrip());
    const juce::MemoryBlock stripBlock(strip.data(), strip.size());
    // The strip goes into the layout as base64 inside element 3 of Images; the knob sits at 35,
    // 10, 20 x 20, so it covers columns 35 to 54 and rows 10 to 29.
    folder.getChildFile("layout.xml")
        .replaceWithText("<Player width=\"60\" height=\"40\"><Images><3>" + stripBlock.toBase64Encoding()
                         + "</3></Images><knob x=\"35\" y=\"10\" width=\"20\" height=\"20\" 1=\"3\" 11=\"2\" 2=\"101\"/></Player>");
    const juce::String json = R"({ "name": "Gif Panel", "layout": "layout.xml", "background": "background.gif",
        "settings": { "streaming": 0 }, "groups": [ { "name": "Keys", "zones": [ { "sampleName": "tone.wav" } ] } ] })";
    kx17::InstrumentDescription description;
    const auto parsed = kx17::InstrumentDescription::fromText(json, folder.getChildFile("d.json"), description);
    ASSERT_TRUE(parsed.wasOk()) << parsed.getErrorMessage();
    const auto instrument = folder.getChildFile("gif.ose");
    const auto written = kx17::InstrumentWriter::write(description, instrument);
    ASSERT_TRUE(written.wasOk()) << written.getErrorMessage();

    const auto png = folder.getChildFile("out.png");
    int status = -1;
    // The snapshot command runs in-process; status stays -1 if no command has that name.
    for (const auto& command : kx17::commands())
        if (std::string_view(command.name) == "snapshot")
            status = command.run({ instrument.getFullPathName().toStdString(), "-o", png.getFullPathName().toStdString() });
    ASSERT_EQ(status, 0);
    const auto image = juce::ImageFileFormat::loadFrom(png);
    // The snapshot has the panel's size, 60 x 40.
    ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 60, 40));

    // The background's two halves, away from their seam and from the knob.
    EXPECT_TRUE(near(image.getPixelAt(5, 5), left)) << image.getPixelAt(5, 5).toString();
    EXPECT_TRUE(near(image.getPixelAt(5, 35), left)) << image.getPixelAt(5, 35).toString();
    // Right of the seam at column 30 and below the knob's last row, 29.
    EXPECT_TRUE(near(image.getPixelAt(55, 37), right)) << image.getPixelAt(55, 37).toString();
    // The knob's disc, and the background through the strip's transparent corners.
    EXPECT_TRUE(near(image.getPixelAt(45, 20), knobColour)) << image.getPixelAt(45, 20).toString();
    // One pixel into the knob's corner: dx and dy are -9, 162 is not under 36, so the transparent
    // colour lets the right half show through.
    EXPECT_TRUE(near(image.getPixelAt(36, 11), right)) << image.getPixelAt(36, 11).toString();
}
