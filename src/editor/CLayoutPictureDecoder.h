#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Decodes the pictures of a player layout and the instrument's background picture.
// Both come from instrument files of any origin: a picture whose header promises
// an absurd size is refused before anything is allocated for it, and one decoder
// hands out a bounded number of pixels in all, so a layout of many small files
// that each unpack to a huge picture cannot exhaust memory.
class CLayoutPictureDecoder
{
public:
    static constexpr int maxSide = 16384;
    static constexpr juce::int64 maxPixels = 16 * 1024 * 1024;
    static constexpr juce::int64 maxTotalPixels = 64 * 1024 * 1024;
    static constexpr std::size_t maxFileBytes = 32 * 1024 * 1024;

    // Text in the form of juce::MemoryBlock::toBase64Encoding: the byte count in
    // decimal, ".", then the 6-bit characters. A null image when it does not decode.
    juce::Image decodeBase64(const juce::String& text);
    // The bytes of a PNG, JPEG or GIF file. A null image when they do not decode.
    juce::Image decode(const void* data, std::size_t size);
    // The same, saying why a picture is refused.
    juce::Result decode(const void* data, std::size_t size, juce::Image& picture);

    // The size that the file's header declares, for PNG, JPEG and GIF; false
    // when the bytes are none of them.
    static bool readDeclaredSize(const juce::uint8* data, std::size_t size, int& width, int& height);

private:
    juce::int64 pixelsGranted = 0;
};
