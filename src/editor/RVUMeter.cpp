#include "editor/RVUMeter.h"

RVUMeter::RVUMeter(const juce::Image& picture) : RLevelMeter(picture)
{
    minimumDb = -20.0f;
    const int w = image.getWidth();
    frameCount = w > 0 ? image.getHeight() / w : 0;
    setSize(w, w);
}

void RVUMeter::setFrameCount(int n)
{
    if (n <= 1)
        return;
    frameCount = n;
    setSize(image.getWidth(), image.getHeight() / n);
    repaint();
}

int RVUMeter::frameHeight() const noexcept
{
    return frameCount > 0 ? image.getHeight() / frameCount : 0;
}

int RVUMeter::currentFrame() const noexcept
{
    const int f = frameHeight();
    if (f <= 0)
        return 0;

    const int h = image.getHeight();
    const float e = fractionBelowMaximum();
    const int i = static_cast<int>(static_cast<float>(h - f) * (1.0f - e) / static_cast<float>(f));
    // A strip whose height is not a whole number of frames must not read past its end.
    return juce::jlimit(0, h / f - 1, i);
}

void RVUMeter::paint(juce::Graphics& g)
{
    const int f = frameHeight();
    if (!image.isValid() || f <= 0)
        return;

    g.setOpacity(1.0f);
    const int w = image.getWidth();
    g.drawImage(image, 0, 0, w, f, 0, currentFrame() * f, w, f);
}
