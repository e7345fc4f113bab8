/*
 * Decodes the built-in pictures from data compiled into the binary, with one call per picture,
 * each returning a fresh Image. loadFrom picks the format from the bytes themselves and returns an
 * invalid Image when they don't decode.
 */
#include "editor/CDefaultPictures.h"

// The PNG files in src/resources/pictures.
#include <DefaultPictureData.h>

namespace
{
juce::Image decode(const char* data, int size)
{
    // The size arrives as int and is widened to size_t for loadFrom.
    return juce::ImageFileFormat::loadFrom(data, static_cast<std::size_t>(size));
}
} // namespace

juce::Image CDefaultPictures::imageButton()
{
    return decode(defaultPictureData::imagebutton_png, defaultPictureData::imagebutton_pngSize);
}

juce::Image CDefaultPictures::faderThumb()
{
    return decode(defaultPictureData::faderthumb_png, defaultPictureData::faderthumb_pngSize);
}

juce::Image CDefaultPictures::levelMeter()
{
    return decode(defaultPictureData::levelmeter_png, defaultPictureData::levelmeter_pngSize);
}

juce::Image CDefaultPictures::vuMeter()
{
    return decode(defaultPictureData::vumeter_png, defaultPictureData::vumeter_pngSize);
}

juce::Image CDefaultPictures::panelBackground()
{
    return decode(defaultPictureData::panelbackground_png, defaultPictureData::panelbackground_pngSize);
}
