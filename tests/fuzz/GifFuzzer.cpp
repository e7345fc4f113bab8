// Feeds arbitrary bytes to the GIF reader of the layout pictures, with the limits
// the player uses. A picture it hands back has the size the file declares and
// within the limits; a refusal says why.

#include "FuzzSupport.h"

#include "editor/CLayoutPictureDecoder.h"
#include "editor/GifDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const GifDecoder::Limits limits { CLayoutPictureDecoder::maxSide, CLayoutPictureDecoder::maxPixels };
    juce::Image picture;
    const auto result = GifDecoder::decode(data, size, limits, picture);
    if (result.failed())
    {
        if (picture.isValid() || result.getErrorMessage().isEmpty())
            __builtin_trap();
        return 0;
    }

    int width = 0, height = 0;
    if (!picture.isValid() || !GifDecoder::readDeclaredSize(data, size, width, height) || picture.getWidth() != width
        || picture.getHeight() != height || width > limits.maxSide || height > limits.maxSide
        || static_cast<juce::int64>(width) * height > limits.maxPixels)
        __builtin_trap();

    return 0;
}
