#include "editor/CKnob.h"

namespace
{
const juce::Colour placeholderColour{0xffd3d3d3};
}

// Made rotary and without a text box from the start: a default slider would build
// its text box, rebuild it for the new style and then drop it.
CKnob::CKnob() : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setRange(0.0, 1.0, 0.0);
}

void CKnob::setImage(const juce::Image& image)
{
    filmstrip = image;
    if (!filmstrip.isValid())
    {
        stripFrames = 0;
        return;
    }

    const int w = filmstrip.getWidth();
    const int h = filmstrip.getHeight();
    verticalStrip = w <= h;
    const int side = verticalStrip ? w : h;
    stripFrames = (verticalStrip ? h : w) / side;
    stripFrameWidth = side;
    stripFrameHeight = side;
    setSize(stripFrameWidth, stripFrameHeight);
    repaint();
}

void CKnob::setFrameCount(int n)
{
    // Without a picture there is nothing to cut; keep the knob's size and placeholder.
    if (n <= 0 || !filmstrip.isValid())
        return;

    stripFrames = n;
    if (verticalStrip)
    {
        stripFrameWidth = filmstrip.getWidth();
        stripFrameHeight = filmstrip.getHeight() / n;
    }
    else
    {
        stripFrameWidth = filmstrip.getWidth() / n;
        stripFrameHeight = filmstrip.getHeight();
    }
    setSize(stripFrameWidth, stripFrameHeight);
    repaint();
}

bool CKnob::hasFrames() const noexcept
{
    return filmstrip.isValid() && stripFrames > 0 && stripFrameWidth > 0 && stripFrameHeight > 0;
}

int CKnob::currentFrame()
{
    if (!hasFrames())
        return 0;

    const double p = juce::jlimit(0.0, 1.0, valueToProportionOfLength(getValue()));
    // Frame k covers (k + 1) / n <= p < (k + 2) / n, so the last frame shows only at the top.
    int e = static_cast<int>(p * stripFrames);
    if (e > 0)
        --e;
    return juce::jmin(e, stripFrames - 1);
}

void CKnob::paint(juce::Graphics& g)
{
    if (!hasFrames())
    {
        g.fillAll(placeholderColour);
        return;
    }

    const int e = currentFrame();
    const int sx = verticalStrip ? 0 : e * stripFrameWidth;
    const int sy = verticalStrip ? e * stripFrameHeight : 0;
    g.drawImage(filmstrip, 0, 0, stripFrameWidth, stripFrameHeight, sx, sy, stripFrameWidth, stripFrameHeight);
}
