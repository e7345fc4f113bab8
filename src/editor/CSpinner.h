#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The busy indicator: twelve faint petals in a ring, over which one bright petal
// steps round every 75 ms, each leaving a trail that fades in 500 ms.
class CSpinner : public juce::Component, public juce::Timer
{
public:
    static constexpr int stepIntervalMs = 75;
    static constexpr int petalCount = 12;

    // One bright petal. Deleting it while it is on screen hands a snapshot of it
    // to the desktop's animator, which fades it out.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal(const juce::Path& path, const juce::AffineTransform& transform);
        ~ProgressPetal() override;

        void paint(juce::Graphics& g) override;

    private:
        juce::Path petalPath;
        juce::AffineTransform petalTransform;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressPetal)
    };

    CSpinner();
    ~CSpinner() override;

    int step() const noexcept { return currentStep; }
    const juce::Path& petalPath() const noexcept { return petalOutline; }
    // The rotation of the petal for a step (0..12) about the spinner's pivot.
    juce::AffineTransform petalRotation(int phaseIndex) const;

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    // One step: the next bright petal is drawn and at once left to fade.
    void timerCallback() override;

private:
    // k / 12, written as the fractions of a turn the steps stand at.
    std::array<float, 13> phases{};
    int currentStep = 0;
    juce::Path petalOutline;
    float petalWidth = 0.0f;
    float petalLength = 0.0f;
    float petalLeft = 0.0f;
    float petalTop = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CSpinner)
};
