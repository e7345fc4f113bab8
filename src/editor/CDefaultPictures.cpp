#include "editor/CDefaultPictures.h"

#include "resources/DefaultPictures.h"

namespace
{
juce::Image decode(const DefaultPicture& picture)
{
    return juce::ImageFileFormat::loadFrom(picture.data, picture.size);
}
} // namespace

juce::Image CDefaultPictures::imageButton() { return decode(defaultPictures::imageButton); }
juce::Image CDefaultPictures::faderThumb() { return decode(defaultPictures::faderThumb); }
juce::Image CDefaultPictures::levelMeter() { return decode(defaultPictures::levelMeter); }
juce::Image CDefaultPictures::vuMeter() { return decode(defaultPictures::vuMeter); }
juce::Image CDefaultPictures::panelBackground() { return decode(defaultPictures::panelBackground); }
