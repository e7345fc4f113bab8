#include "editor/CLayoutPictureDecoder.h"

#include "editor/GifDecoder.h"

#include <cstring>

namespace
{
int bigEndian16(const juce::uint8* p) { return (p[0] << 8) | p[1]; }

juce::int64 bigEndian32(const juce::uint8* p)
{
    return (static_cast<juce::int64>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool pngSize(const juce::uint8* d, std::size_t n, int& w, int& h)
{
    if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    const auto width = bigEndian32(d + 16);
    const auto height = bigEndian32(d + 20);
    if (width > CLayoutPictureDecoder::maxSide || height > CLayoutPictureDecoder::maxSide)
        return false;
    w = static_cast<int>(width);
    h = static_cast<int>(height);
    return true;
}

// Walks the markers to the first start-of-frame, skipping stray bytes between
// segments as the JPEG library does.
bool jpegSize(const juce::uint8* d, std::size_t n, int& w, int& h)
{
    std::size_t i = 2;
    while (i < n)
    {
        if (d[i] != 0xff)
        {
            ++i;
            continue;
        }
        while (i < n && d[i] == 0xff)
            ++i;
        if (i >= n)
            return false;
        const int marker = d[i++];
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (marker == 0xd9 || marker == 0xda || i + 2 > n)
            return false;
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame)
        {
            if (i + 7 > n)
                return false;
            h = bigEndian16(d + i + 3);
            w = bigEndian16(d + i + 5);
            return true;
        }
        i += static_cast<std::size_t>(bigEndian16(d + i));
    }
    return false;
}

} // namespace

bool CLayoutPictureDecoder::readDeclaredSize(const juce::uint8* d, std::size_t n, int& width, int& height)
{
    // Checked in the order in which juce::ImageFileFormat tries its formats.
    if (n >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return pngSize(d, n, width, height);
    if (n >= 2 && d[0] == 0xff && d[1] == 0xd8)
        return jpegSize(d, n, width, height);
    if (GifDecoder::isGif(d, n))
        return GifDecoder::readDeclaredSize(d, n, width, height);
    return false;
}

juce::Image CLayoutPictureDecoder::decode(const void* data, std::size_t size)
{
    juce::Image picture;
    decode(data, size, picture);
    return picture;
}

juce::Result CLayoutPictureDecoder::decode(const void* data, std::size_t size, juce::Image& picture)
{
    picture = {};
    if (data == nullptr || size == 0)
        return juce::Result::fail("no picture data");
    if (size > maxFileBytes)
        return juce::Result::fail("larger than " + juce::String(maxFileBytes) + " bytes");

    const auto* bytes = static_cast<const juce::uint8*>(data);
    int w = 0, h = 0;
    if (!readDeclaredSize(bytes, size, w, h))
        return juce::Result::fail("not a PNG, JPEG or GIF picture, or cut short before its size");
    const auto pixels = static_cast<juce::int64>(w) * h;
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || pixels > maxPixels)
        return juce::Result::fail(juce::String(w) + " x " + juce::String(h) + " pixels, beyond the limit of "
                                  + juce::String(maxSide) + " pixels a side and " + juce::String(maxPixels) + " in all");
    if (pixelsGranted + pixels > maxTotalPixels)
        return juce::Result::fail("beyond the limit of " + juce::String(maxTotalPixels) + " pixels for all pictures");

    // Counted whether or not the rest of the file decodes: the reader may
    // allocate the whole picture before it finds the data broken.
    pixelsGranted += pixels;

    // GIF has a reader of our own: the framework's indexes outside its tables
    // on malformed LZW data, and these pictures come from instrument files.
    if (GifDecoder::isGif(bytes, size))
        return GifDecoder::decode(bytes, size, { maxSide, maxPixels }, picture);

    picture = juce::ImageFileFormat::loadFrom(data, size);
    return picture.isValid() ? juce::Result::ok() : juce::Result::fail("the picture data is damaged");
}

juce::Image CLayoutPictureDecoder::decodeBase64(const juce::String& text)
{
    const auto trimmed = text.trim();
    const int dot = trimmed.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return {};

    const auto count = trimmed.substring(0, dot);
    if (!count.containsOnly("0123456789"))
        return {};
    const auto declared = static_cast<std::size_t>(count.getLargeIntValue());

    // The decoder sizes its block by the declared count alone; refuse a count
    // that the characters after it cannot fill.
    std::size_t characters = 0;
    for (auto p = trimmed.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
        if (*p >= '+' && *p <= 'z')
            ++characters;
    if (declared == 0 || declared > maxFileBytes || declared > characters * 6 / 8)
        return {};

    juce::MemoryBlock bytes;
    if (!bytes.fromBase64Encoding(trimmed))
        return {};
    return decode(bytes.getData(), bytes.getSize());
}
