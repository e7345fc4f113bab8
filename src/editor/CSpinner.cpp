/*
 * Draws a busy indicator. Each paint rebuilds one rounded petal from the current size and fills it
 * twelve times, faintly, rotated about a pivot above the petal. While the spinner is visible, a
 * timer moves on one step and adds a bright petal at that step's rotation. It then deletes that
 * petal at once, so the desktop animator fades it out. The bright petal copies whatever outline
 * the latest paint built.
 */
#include "editor/CSpinner.h"

namespace
{
const juce::Colour petalGrey{0xff555555};
}

CSpinner::ProgressPetal::ProgressPetal(const juce::Path& path, const juce::AffineTransform& transform)
    : petalPath(path), petalTransform(transform)
{
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The animator's proxy keeps a snapshot on screen and fades it, so the petal
    // itself can go at once.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().animateComponent(this, getBounds(), 0.0f, 500, true, 1.0, 1.0);
}

void CSpinner::ProgressPetal::paint(juce::Graphics& g)
{
    if (g.isClipEmpty() || petalPath.isEmpty())
        return;
    g.setColour(petalGrey.withAlpha(0.8f));
    g.fillPath(petalPath, petalTransform);
}

CSpinner::CSpinner()
{
    for (std::size_t k = 0; k < phases.size(); ++k)
        phases[k] = static_cast<float>(k) * 0.0833f;
    setBufferedToImage(true);
}

CSpinner::~CSpinner()
{
    stopTimer();
}

juce::AffineTransform CSpinner::petalRotation(int phaseIndex) const
{
    // Clamping to 0..12 keeps the index inside the thirteen-entry phase table.
    const auto phase = phases[static_cast<std::size_t>(juce::jlimit(0, petalCount, phaseIndex))];
    const float pivotX = static_cast<float>(getWidth()) / 2.0f;
    // For a 110 x 38 spinner the petal is 10 x 10 with its top at 28, so the pivot is at about
    // (55, 18.9).
    const float pivotY = petalTop - petalLength / 1.1f;
    return juce::AffineTransform::rotation(phase * juce::MathConstants<float>::twoPi, pivotX, pivotY);
}

void CSpinner::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    petalWidth = w / 11.0f;
    petalLength = h / 3.8f;
    petalLeft = w / 2.0f - petalWidth / 2.0f;
    petalTop = h - petalLength;

    petalOutline.clear();
    const float corner = h / 40.0f;
    petalOutline.addRoundedRectangle(petalLeft, petalTop, petalWidth, petalLength, corner, corner,
                                  true, true, true, true);

    g.setColour(petalGrey.withAlpha(0.3f));
    for (int k = 0; k < petalCount; ++k)
        if (!g.isClipEmpty())
            g.fillPath(petalOutline, petalRotation(k));
}

void CSpinner::visibilityChanged()
{
    // Steps run only while visible, so a hidden spinner creates no petals.
    if (isVisible())
        startTimer(stepIntervalMs);
    else
        stopTimer();
}

void CSpinner::timerCallback()
{
    // The step runs 1 to 12 and wraps to 1. At step 12 the phase is 0.9996 of a turn, which lands
    // almost where step 0 is drawn.
    currentStep = currentStep < petalCount ? currentStep + 1 : 1;

    auto petal = std::make_unique<ProgressPetal>(petalOutline, petalRotation(currentStep));
    addAndMakeVisible(*petal);
    // The petal covers the whole spinner because its path and rotation are in the spinner's own
    // coordinates.
    petal->setBounds(getLocalBounds());
    // Deleting it now leaves its fading trail to the animator.
    petal.reset();
}
