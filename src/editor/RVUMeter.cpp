/*
 * Picks one frame of a filmstrip per level: the constructor assumes square frames, setFrameCount
 * re-cuts the strip, and paint copies the frame that currentFrame chooses.
 */
#include "editor/RVUMeter.h"

RVUMeter::RVUMeter(const juce::Image& picture) : RLevelMeter(picture)
{
    rangeMinimumDb = -20.0f;
    const int w = meterImage.getWidth();
    // A 100 by 2000 picture gives 20 frames and a 100 by 100 meter.
    stripFrames = w > 0 ? meterImage.getHeight() / w : 0;
    setSize(w, w);
}

void RVUMeter::setFrameCount(int n)
{
    if (n <= 1)
        return;
    stripFrames = n;
    setSize(meterImage.getWidth(), meterImage.getHeight() / n);
    repaint();
}

int RVUMeter::frameHeight() const noexcept
{
    return stripFrames > 0 ? meterImage.getHeight() / stripFrames : 0;
}

int RVUMeter::currentFrame() const noexcept
{
    const int f = frameHeight();
    if (f <= 0)
        return 0;

    const int h = meterImage.getHeight();
    const float e = fractionBelowMaximum();
    // In that strip, at the maximum e is 0 and i is 1900 / 100 = 19, the last frame; at the
    // minimum i is 0.
    const int i = static_cast<int>(static_cast<float>(h - f) * (1.0f - e) / static_cast<float>(f));
    // A strip whose height is not a whole number of frames must not read past its end.
    return juce::jlimit(0, h / f - 1, i);
}

void RVUMeter::paint(juce::Graphics& g)
{
    const int f = frameHeight();
    if (!meterImage.isValid() || f <= 0)
        return;

    g.setOpacity(1.0f);
    const int w = meterImage.getWidth();
    g.drawImage(meterImage, 0, 0, w, f, 0, currentFrame() * f, w, f);
}
