#pragma once

// Pictures for the control and meter tests: filmstrips whose frames tell
// themselves apart, and components painted into an image.

#include <juce_gui_basics/juce_gui_basics.h>

namespace picturetest
{
// A filmstrip of square frames, frame k filled with red level k, so a painted
// pixel tells which frame was drawn.
inline juce::Image numberedFilmstrip(int frames, int side, bool vertical = true)
{
    juce::Image strip(juce::Image::ARGB, vertical ? side : side * frames, vertical ? side * frames : side, true);
    juce::Graphics g(strip);
    for (int k = 0; k < frames; ++k)
    {
        g.setColour(juce::Colour::fromRGB(static_cast<juce::uint8>(k), 0, 0));
        if (vertical)
            g.fillRect(0, k * side, side, side);
        else
            g.fillRect(k * side, 0, side, side);
    }
    return strip;
}

// What the component paints by itself (no children), on a transparent image.
inline juce::Image paintComponent(juce::Component& c)
{
    juce::Image out(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true);
    juce::Graphics g(out);
    c.paint(g);
    return out;
}
} // namespace picturetest
