/*
 * Checks GifDecoder against pictures built with the giftest fixtures: each Picture is encoded,
 * decoded under the layout decoder's size limits, and compared pixel by pixel with the colour its
 * palette index names. Damaged files are made by patching or cutting a good encoding at fixed byte
 * offsets, and each must fail with a message naming its reason and leave the image invalid. Other
 * tests splice extensions and a second frame into a file, then decode through
 * CLayoutPictureDecoder, so that both entry points are seen to agree.
 */
#include "GifFixtures.h"

#include "editor/CLayoutPictureDecoder.h"
#include "editor/GifDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <string>

using giftest::Bytes;
using giftest::Picture;

namespace
{
// Taken from CLayoutPictureDecoder, so these tests refuse sizes by the same bounds the layout
// decoder uses.
const GifDecoder::Limits limits { CLayoutPictureDecoder::maxSide, CLayoutPictureDecoder::maxPixels };

juce::Result decode(const Bytes& bytes, juce::Image& picture)
{
    return GifDecoder::decode(bytes.data(), bytes.size(), limits, picture);
}

// Each decoded pixel is the colour its index names, or transparent.
void expectPixels(const Picture& p, const juce::Image& image)
{
    ASSERT_EQ(image.getWidth(), p.width);
    ASSERT_EQ(image.getHeight(), p.height);
    // A non-empty local palette wins over the global one, matching the "local palette over the
    // global one" case.
    const auto& colours = p.localColours.empty() ? p.globalColours : p.localColours;
    int wrong = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const int index = p.indexes[static_cast<std::size_t>(y * p.width + x)];
            // Transparent pixels must come out as ARGB 0; every other pixel is opaque, with alpha
            // 0xff over the palette's RGB. For example, index 2 in greys(16) expects 0xff020202.
            const auto expected = index == p.transparentIndex ? 0u : 0xff000000u | colours[static_cast<std::size_t>(index)];
            const auto actual = image.getPixelAt(x, y).getARGB();
            // Only the first three wrong pixels are reported, so a badly broken image does not
            // flood the output, but any wrong pixel still fails.
            if (actual != expected && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << actual << " instead of " << expected;
        }
}

std::vector<std::uint32_t> greys(int count)
{
    std::vector<std::uint32_t> out;
    for (int k = 0; k < count; ++k)
        out.push_back(static_cast<std::uint32_t>(k * 0x010101));
    return out;
}

Picture plain()
{
    Picture p;
    p.width = 5;
    p.height = 3;
    p.indexes = { 0, 1, 2, 3, 0, 1, 1, 1, 1, 2, 3, 3, 0, 0, 0 };
    return p;
}
} // namespace

TEST(GifDecoderTest, DecodesTheFirstImageAsItsWriterMeantIt)
{
    struct Case
    {
        const char* name;
        Picture picture;
    };
    std::vector<Case> cases;
    cases.push_back({ "plain 89a", plain() });
    {
        auto p = plain();
        p.version87 = true;
        cases.push_back({ "plain 87a", p });
    }
    {
        // Heights that leave some of the four passes empty or short.
        for (int height : { 1, 2, 5, 19 })
        {
            Picture p;
            p.width = 7;
            p.height = height;
            p.indexes = giftest::noise(7 * height, 4, static_cast<std::uint32_t>(height));
            p.interlaced = true;
            cases.push_back({ "interlaced", p });
        }
    }
    {
        auto p = plain();
        p.transparentIndex = 1;
        cases.push_back({ "transparent", p });
    }
    {
        auto p = plain();
        p.localColours = { 0x102030, 0x405060, 0x708090, 0xa0b0c0 };
        cases.push_back({ "local palette over the global one", p });
        p.globalColours.clear();
        cases.push_back({ "local palette alone", p });
    }
    {
        // Over 512 codes: the width grows to 10 bits and more, with clear codes on the way.
        Picture p;
        p.width = 64;
        p.height = 64;
        p.globalColours = greys(16);
        p.minCodeSize = 4;
        p.indexes = giftest::noise(64 * 64, 16);
        p.clearEvery = 700;
        cases.push_back({ "code growth and clear codes", p });
        p.clearEvery = 0;
        cases.push_back({ "code growth to 12 bits, cleared when full", p });
    }
    {
        // The table fills and the writer goes on with 12-bit codes and no clear.
        Picture p;
        p.width = 100;
        p.height = 100;
        p.globalColours = greys(256);
        p.minCodeSize = 8;
        p.indexes = giftest::noise(100 * 100, 256);
        p.clearWhenFull = false;
        cases.push_back({ "full table without a clear", p });
    }
    {
        // A knob strip: one tall frame of long runs.
        Picture p;
        p.width = 16;
        p.height = 16 * 64;
        for (int frame = 0; frame < 64; ++frame)
            p.indexes.insert(p.indexes.end(), 16 * 16, static_cast<std::uint8_t>(frame % 4));
        cases.push_back({ "knob strip", p });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes = giftest::encode(c.picture);
        juce::Image image;
        const auto result = decode(bytes, image);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        expectPixels(c.picture, image);

        int w = 0, h = 0;
        // The size read from the header alone must match the decoded picture.
        ASSERT_TRUE(GifDecoder::readDeclaredSize(bytes.data(), bytes.size(), w, h));
        EXPECT_EQ(w, c.picture.width);
        EXPECT_EQ(h, c.picture.height);
    }
}

TEST(GifDecoderTest, ReadsOnlyTheFirstFrameAndSkipsExtensions)
{
    auto bytes = giftest::encode(plain());
    // Dropping the trailer lets more blocks follow the first image's data.
    bytes.pop_back(); // the trailer
    // A second frame of another size, then an application extension before it.
    auto second = plain();
    second.width = 2;
    second.height = 1;
    second.indexes = { 3, 3 };
    const auto more = giftest::encode(second);
    // Skips the second encoding's 13-byte header and 12-byte four-colour table, keeping its image
    // and trailer.
    const std::size_t secondImage = 13 + 12;
    const Bytes application = { 0x21, 0xff, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0 };
    bytes.insert(bytes.end(), application.begin(), application.end());
    bytes.insert(bytes.end(), more.begin() + secondImage, more.end());

    // And a comment before the first image.
    const Bytes comment = { 0x21, 0xfe, 2, 'h', 'i', 0 };
    // Offset 25 is the end of the first file's global table, so the comment extension lands just
    // before the first image's separator.
    bytes.insert(bytes.begin() + 13 + 12, comment.begin(), comment.end());

    juce::Image image;
    const auto result = decode(bytes, image);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // The result is the first picture at 5 by 3, not the 2 by 1 second frame.
    expectPixels(plain(), image);
}

TEST(GifDecoderTest, RefusesDamagedFilesWithTheirReason)
{
    const auto good = giftest::encode(plain());
    // With the separator at offset 25, descriptor is offset 26, the image's left position. Left
    // and top take two bytes each, so width sits at descriptor + 4 and height at + 6; after the
    // flags byte, the LZW minimum code size sits at + 9.
    const std::size_t descriptor = 13 + 12 + 1; // header, four colours, separator
    const std::size_t codeSize = descriptor + 9;

    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* says;
    };
    std::vector<Case> cases;
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> values)
    {
        auto b = good;
        std::copy(values.begin(), values.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Dropping the first byte breaks the signature.
    cases.push_back({ "not a GIF", Bytes(good.begin() + 1, good.end()), "not a GIF file" });
    cases.push_back({ "unknown version", patched(3, { '8', '8', 'a' }), "not GIF version" });
    cases.push_back({ "zero width", patched(descriptor + 4, { 0, 0 }), "no pixels (0 x 3" });
    cases.push_back({ "zero height", patched(descriptor + 6, { 0, 0 }), "no pixels (5 x 0" });
    // Widths and heights are little-endian, so the bytes 0x60, 0xea read as 60000.
    cases.push_back({ "absurd size", patched(descriptor + 4, { 0x60, 0xea, 0x60, 0xea }), "60000 x 60000 pixels, beyond the limit" });
    cases.push_back({ "too many pixels", patched(descriptor + 4, { 0x00, 0x40, 0x00, 0x40 }), "16384 x 16384 pixels, beyond the limit" });
    cases.push_back({ "large size, little data", patched(descriptor + 4, { 0xa0, 0x0f, 0xa0, 0x0f }), "is too short for 4000 x 4000" });
    cases.push_back({ "code size 12", patched(codeSize, { 12 }), "code size 12 is outside 2 to 8" });
    cases.push_back({ "code size 1", patched(codeSize, { 1 }), "code size 1 is outside" });
    // Byte 10 is the logical screen's packed flags; zero clears the global table flag, and plain()
    // has no local palette.
    cases.push_back({ "no colour table", patched(10, { 0 }), "no colour table" });
    {
        // Header and global table, then the trailer straight away, with no image separator.
        Bytes trailerOnly(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(descriptor - 1));
        trailerOnly.push_back(0x3b);
        cases.push_back({ "only a trailer", trailerOnly, "holds no image" });
    }
    cases.push_back({ "cut in the header", Bytes(good.begin(), good.begin() + 12), "ends before its first image" });
    cases.push_back({ "cut in the image data", Bytes(good.begin(), good.end() - 5), "the file is cut short" });
    {
        // The data sub-blocks end, properly terminated, before the last row.
        auto p = plain();
        auto b = giftest::encode(p);
        p.indexes.resize(10);
        p.height = 2;
        auto shorter = giftest::encode(p);
        // Both encodings match up to the descriptor. Copying the 5 by 3 size into the 5 by 2
        // encoding makes it claim 15 pixels while its data ends after 10.
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(descriptor + 4), b.begin() + static_cast<std::ptrdiff_t>(descriptor + 8),
                  shorter.begin() + static_cast<std::ptrdiff_t>(descriptor + 4));
        cases.push_back({ "data ends early", shorter, "ends after 10 of 15 pixels" });
    }
    // Three-bit codes: clear (4), colour 0, then 7, one beyond the table's next entry.
    cases.push_back({ "code beyond the table", patched(codeSize + 1, { 2, 0xc4, 0x01 }), "undefined code 7 after 1 pixels" });
    // Clear, then 6: a first code after a clear must be a colour.
    cases.push_back({ "table code first", patched(codeSize + 1, { 1, 0x34 }), "undefined code 6 after 0 pixels" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Image image;
        const auto result = decode(c.bytes, image);
        ASSERT_TRUE(result.failed());
        EXPECT_NE(result.getErrorMessage().indexOf(c.says), -1) << result.getErrorMessage();
        EXPECT_FALSE(image.isValid());
    }

    // Cut anywhere inside its first image, the file is refused, never read beyond
    // its end; without only the terminating block and trailer, it still draws.
    const std::size_t dataEnd = good.size() - 2;
    for (std::size_t n = 0; n < good.size(); ++n)
    {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        juce::Image image;
        // Every length below dataEnd must fail. Lengths that keep all the data but lose the
        // terminator or trailer must decode.
        EXPECT_EQ(decode(cut, image).wasOk(), n >= dataEnd) << n << " of " << good.size();
    }
}

TEST(GifDecoderTest, LayoutPicturesDecodeGifWithinTheSharedLimits)
{
    CLayoutPictureDecoder decoder;
    auto p = plain();
    p.transparentIndex = 0;
    const auto bytes = giftest::encode(p);
    const juce::MemoryBlock block(bytes.data(), bytes.size());
    // Goes through the base64 path, as a picture embedded in a layout would.
    const auto image = decoder.decodeBase64(block.toBase64Encoding());
    ASSERT_TRUE(image.isValid());
    expectPixels(p, image);

    // A refused GIF says why, through the layout decoder too.
    auto damaged = bytes;
    // The same five-byte cut as "cut in the image data", which GifDecoder reports as "the file is
    // cut short".
    damaged.resize(damaged.size() - 5);
    juce::Image none;
    const auto result = decoder.decode(damaged.data(), damaged.size(), none);
    EXPECT_NE(result.getErrorMessage().indexOf("cut short"), -1) << result.getErrorMessage();
    EXPECT_FALSE(none.isValid());
}
