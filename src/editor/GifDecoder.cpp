#include "editor/GifDecoder.h"

#include <array>
#include <cstring>

namespace
{
constexpr int maxCodeBits = 12;
constexpr int tableCapacity = 1 << maxCodeBits;
constexpr int minCodeSizeFloor = 2; // one-bit pictures still start at 2
constexpr int minCodeSizeCeiling = 8;
constexpr int paletteCapacity = 256;

constexpr std::size_t headerBytes = 13; // signature, version and logical screen descriptor
constexpr std::size_t screenFlagsAt = 10;
constexpr std::size_t descriptorBytes = 9; // the image descriptor after its separator

constexpr juce::uint8 extensionIntroducer = 0x21;
constexpr juce::uint8 imageSeparator = 0x2c;
constexpr juce::uint8 trailer = 0x3b;
constexpr juce::uint8 graphicControlLabel = 0xf9;
constexpr std::size_t graphicControlBytes = 4;

constexpr juce::uint8 colourTableFlag = 0x80;
constexpr juce::uint8 interlaceFlag = 0x40;
constexpr juce::uint8 transparencyFlag = 0x01;

int littleEndian16(const juce::uint8* p) { return p[0] | (p[1] << 8); }

std::size_t colourTableEntries(juce::uint8 flags)
{
    return (flags & colourTableFlag) != 0 ? 2u << (flags & 7) : 0;
}

struct FirstImage
{
    std::size_t descriptor = 0; // the byte after the image separator
    int transparentIndex = -1;
};

// Walks the header, the global colour table and the blocks before the first
// image. Stray bytes between blocks are skipped, as the framework's reader does.
juce::Result findFirstImage(const juce::uint8* d, std::size_t n, FirstImage& found)
{
    const auto cutShort = juce::Result::fail("the file ends before its first image");
    if (n < headerBytes)
        return cutShort;
    std::size_t i = headerBytes;
    const auto globalBytes = 3 * colourTableEntries(d[screenFlagsAt]);
    if (globalBytes > n - i)
        return cutShort;
    i += globalBytes;

    while (i < n)
    {
        const auto c = d[i++];
        if (c == trailer)
            return juce::Result::fail("the file holds no image");
        if (c == extensionIntroducer)
        {
            if (i >= n)
                return cutShort;
            const auto label = d[i++];
            for (bool firstBlock = true;; firstBlock = false)
            {
                if (i >= n)
                    return cutShort;
                const std::size_t length = d[i++];
                if (length == 0)
                    break;
                if (length > n - i)
                    return cutShort;
                // The latest graphic control before the image is the one that applies to it.
                if (firstBlock && label == graphicControlLabel && length >= graphicControlBytes)
                    found.transparentIndex = (d[i] & transparencyFlag) != 0 ? d[i + 3] : -1;
                i += length;
            }
            continue;
        }
        if (c != imageSeparator)
            continue;
        if (descriptorBytes > n - i)
            return cutShort;
        found.descriptor = i;
        return juce::Result::ok();
    }
    return cutShort;
}

// The bytes of the image's data sub-blocks, however the file is cut.
std::size_t imageDataBytes(const juce::uint8* d, std::size_t n, std::size_t i)
{
    std::size_t total = 0;
    while (i < n)
    {
        const std::size_t declared = d[i++];
        const std::size_t length = juce::jmin(declared, n - i);
        if (length == 0)
            break;
        total += length;
        i += length;
    }
    return total;
}

// Codes of a given width, least significant bit first, read across the data
// sub-blocks; never beyond the terminating block or the end of the file.
class CodeReader
{
public:
    CodeReader(const juce::uint8* data, std::size_t size, std::size_t start) : d(data), n(size), pos(start) {}

    bool read(int bits, int& code)
    {
        while (held < bits)
        {
            if (ended)
                return false;
            if (blockLeft == 0)
            {
                if (pos >= n)
                    return endOfFile();
                blockLeft = d[pos++];
                if (blockLeft == 0)
                {
                    ended = true;
                    return false;
                }
            }
            if (pos >= n)
                return endOfFile();
            bitBuffer |= static_cast<juce::uint32>(d[pos++]) << held;
            held += 8;
            --blockLeft;
        }
        code = static_cast<int>(bitBuffer & ((1u << bits) - 1));
        bitBuffer >>= bits;
        held -= bits;
        return true;
    }

    bool fileCutShort() const { return cutShort; }

private:
    bool endOfFile()
    {
        ended = cutShort = true;
        return false;
    }

    const juce::uint8* d;
    std::size_t n, pos;
    std::size_t blockLeft = 0;
    juce::uint32 bitBuffer = 0;
    int held = 0;
    bool ended = false, cutShort = false;
};

// Puts colour indexes into the picture in the file's row order, which for an
// interlaced image is four passes over every 8th, 8th, 4th and 2nd row.
class PixelWriter
{
public:
    PixelWriter(juce::Image& picture, bool interlaced, const std::array<juce::PixelARGB, paletteCapacity>& colours)
        : bitmap(picture, juce::Image::BitmapData::writeOnly), palette(colours), width(picture.getWidth()),
          height(picture.getHeight()), total(static_cast<juce::int64>(width) * height), interlace(interlaced)
    {
        line = bitmap.getLinePointer(0);
    }

    bool full() const { return written == total; }
    juce::int64 count() const { return written; }
    juce::int64 capacity() const { return total; }

    // Only while not full: the row passes then cover exactly the rows left.
    void put(juce::uint8 index)
    {
        reinterpret_cast<juce::PixelARGB*>(line + x * bitmap.pixelStride)->set(palette[index]);
        ++written;
        if (++x == width)
        {
            x = 0;
            nextRow();
        }
    }

private:
    static constexpr int passes = 4;
    static constexpr int passStart[passes] = { 0, 4, 2, 1 };
    static constexpr int passStep[passes] = { 8, 8, 4, 2 };

    void nextRow()
    {
        if (!interlace)
            ++row;
        else
        {
            row += passStep[pass];
            while (row >= height && pass + 1 < passes)
                row = passStart[++pass];
        }
        if (row < height)
            line = bitmap.getLinePointer(row);
    }

    juce::Image::BitmapData bitmap;
    const std::array<juce::PixelARGB, paletteCapacity>& palette;
    const int width, height;
    const juce::int64 total;
    const bool interlace;
    juce::uint8* line = nullptr;
    int x = 0, row = 0, pass = 0;
    juce::int64 written = 0;
};

// The variable-width LZW of GIF image data, with its 4096-entry table.
class LzwDecoder
{
public:
    explicit LzwDecoder(int minCodeSize) : rootBits(minCodeSize), clearCode(1 << minCodeSize), endCode(clearCode + 1)
    {
        for (int c = 0; c < clearCode; ++c)
        {
            prefix[c] = 0;
            suffix[c] = first[c] = static_cast<juce::uint8>(c);
            length[c] = 1;
        }
        reset();
    }

    // Decodes until the picture is full; fails on a code the table does not hold
    // yet, and on data that ends first.
    juce::Result run(CodeReader& codes, PixelWriter& out)
    {
        int previous = -1;
        while (!out.full())
        {
            int code = 0;
            if (!codes.read(codeBits, code) || code == endCode)
                return juce::Result::fail("the image data ends after " + juce::String(out.count()) + " of "
                                          + juce::String(out.capacity()) + " pixels"
                                          + (codes.fileCutShort() ? " (the file is cut short)" : ""));
            if (code == clearCode)
            {
                reset();
                previous = -1;
                continue;
            }
            const bool known = code < clearCode || (previous >= 0 && code > endCode && code <= nextCode);
            if (!known)
                return juce::Result::fail("the image data holds the undefined code " + juce::String(code) + " after "
                                          + juce::String(out.count()) + " pixels");
            if (previous >= 0 && nextCode < tableCapacity)
            {
                // The new entry is the previous string and the first colour of this
                // one; a code one beyond the table names exactly that entry.
                prefix[nextCode] = static_cast<juce::uint16>(previous);
                suffix[nextCode] = code < nextCode ? first[code] : first[previous];
                first[nextCode] = first[previous];
                length[nextCode] = static_cast<juce::uint16>(length[previous] + 1);
                if (++nextCode == (1 << codeBits) && codeBits < maxCodeBits)
                    ++codeBits;
            }
            emit(code, out);
            previous = code;
        }
        return juce::Result::ok();
    }

private:
    void reset()
    {
        codeBits = rootBits + 1;
        nextCode = endCode + 1;
    }

    void emit(int code, PixelWriter& out)
    {
        const int n = length[code];
        for (int k = n - 1, c = code; k >= 0; --k, c = prefix[c])
            string[k] = suffix[c];
        for (int k = 0; k < n && !out.full(); ++k)
            out.put(string[k]);
    }

    // Indexed by code, as codes are read: always 0 or more and below the capacity.
    template <typename Entry>
    struct CodeTable
    {
        std::array<Entry, tableCapacity> entries {};
        Entry& operator[](int code) noexcept { return entries[static_cast<std::size_t>(code)]; }
    };

    const int rootBits, clearCode, endCode;
    int codeBits = 0, nextCode = 0;
    CodeTable<juce::uint16> prefix, length;
    CodeTable<juce::uint8> suffix, first, string;
};
} // namespace

bool GifDecoder::isGif(const juce::uint8* data, std::size_t size)
{
    return data != nullptr && size >= 4 && std::memcmp(data, "GIF8", 4) == 0;
}

bool GifDecoder::readDeclaredSize(const juce::uint8* d, std::size_t n, int& width, int& height)
{
    FirstImage image;
    if (!isGif(d, n) || findFirstImage(d, n, image).failed())
        return false;
    width = littleEndian16(d + image.descriptor + 4);
    height = littleEndian16(d + image.descriptor + 6);
    return true;
}

juce::Result GifDecoder::decode(const juce::uint8* d, std::size_t n, const Limits& limits, juce::Image& picture)
{
    picture = {};
    if (!isGif(d, n))
        return juce::Result::fail("not a GIF file");
    if (n < 6 || (std::memcmp(d + 3, "87a", 3) != 0 && std::memcmp(d + 3, "89a", 3) != 0))
        return juce::Result::fail("not GIF version 87a or 89a");

    FirstImage image;
    if (const auto found = findFirstImage(d, n, image); found.failed())
        return found;

    const auto* descriptor = d + image.descriptor;
    const int width = littleEndian16(descriptor + 4);
    const int height = littleEndian16(descriptor + 6);
    const auto flags = descriptor[8];
    const auto pixels = static_cast<juce::int64>(width) * height;
    const auto size = juce::String(width) + " x " + juce::String(height) + " pixels";
    if (pixels == 0)
        return juce::Result::fail("the image has no pixels (" + size + ")");
    if (width > limits.maxSide || height > limits.maxSide || pixels > limits.maxPixels)
        return juce::Result::fail("the image is " + size + ", beyond the limit of " + juce::String(limits.maxSide)
                                  + " pixels a side and " + juce::String(limits.maxPixels) + " in all");

    std::size_t i = image.descriptor + descriptorBytes;
    const auto localEntries = colourTableEntries(flags);
    if (3 * localEntries > n - i)
        return juce::Result::fail("the file ends inside the image's colour table");
    const juce::uint8* table = localEntries > 0 ? d + i : d + headerBytes;
    const auto entries = localEntries > 0 ? localEntries : colourTableEntries(d[screenFlagsAt]);
    if (entries == 0)
        return juce::Result::fail("the image has no colour table");
    i += 3 * localEntries;

    if (i >= n)
        return juce::Result::fail("the file ends before the image data");
    const int minCodeSize = d[i++];
    if (minCodeSize < minCodeSizeFloor || minCodeSize > minCodeSizeCeiling)
        return juce::Result::fail("the image data's code size " + juce::String(minCodeSize) + " is outside "
                                  + juce::String(minCodeSizeFloor) + " to " + juce::String(minCodeSizeCeiling));

    // No code is narrower than minCodeSize + 1 bits nor stands for more than a
    // table's worth of pixels: refuse data that cannot fill the picture before
    // the picture is allocated.
    const auto dataBytes = static_cast<juce::int64>(imageDataBytes(d, n, i));
    if (pixels > dataBytes * 8 / (minCodeSize + 1) * tableCapacity)
        return juce::Result::fail("the image data (" + juce::String(dataBytes) + " bytes) is too short for " + size);

    // Indexes beyond the colour table, and the transparent one, draw nothing.
    std::array<juce::PixelARGB, paletteCapacity> palette {};
    for (std::size_t k = 0; k < entries; ++k)
        palette[k].setARGB(0xff, table[3 * k], table[3 * k + 1], table[3 * k + 2]);
    if (image.transparentIndex >= 0)
        palette[static_cast<std::size_t>(image.transparentIndex)].setARGB(0, 0, 0, 0);

    juce::Image decoded(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        PixelWriter out(decoded, (flags & interlaceFlag) != 0, palette);
        CodeReader codes(d, n, i);
        if (const auto ran = LzwDecoder(minCodeSize).run(codes, out); ran.failed())
            return ran;
    }
    picture = decoded;
    return juce::Result::ok();
}
