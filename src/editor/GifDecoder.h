#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Decodes the first image of a GIF87a or GIF89a file into an ARGB picture.
// Layout pictures come from instrument files of any origin, so every length,
// table index and LZW code is checked against the bytes that are really there:
// nothing is read outside the data, nothing is written outside the picture, and
// the picture is allocated only once its size is within the limits and the data
// could plausibly fill it.
class GifDecoder
{
public:
    struct Limits
    {
        int maxSide;
        juce::int64 maxPixels;
    };

    static bool isGif(const juce::uint8* data, std::size_t size);

    // The size of the first image, found by walking the blocks before it; false
    // when the bytes end first.
    static bool readDeclaredSize(const juce::uint8* data, std::size_t size, int& width, int& height);

    // On success `picture` holds the first image, its transparent colour (from the
    // graphic control extension before it) fully transparent.
    static juce::Result decode(const juce::uint8* data, std::size_t size, const Limits& limits, juce::Image& picture);
};
