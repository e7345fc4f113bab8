#include "effects/EffectChain.h"

#include "effects/TailEstimate.h"

#include <algorithm>
#include <cmath>

namespace
{
// Divisors of the tempo-synced delay divisions 1..13: whole notes down to 1/64,
// then the triplet divisions.
constexpr int divisors[14] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
} // namespace

EffectChain::EffectChain()
{
    reverb.setSampleRate(chainRate);
}

void EffectChain::prepare(double sampleRate)
{
    if (!(sampleRate > 0.0))
        return;
    chainRate = sampleRate;
    reverb.setSampleRate(sampleRate);
    chorus.prepare(sampleRate);
    for (auto* channels : { &distortion, &impulseStage })
        for (auto& channel : *channels)
            channel.prepare();
    stereoDelay.prepare(sampleRate);
    storeDelaySeconds();
    reset();
}

void EffectChain::reset() noexcept
{
    resetDistortion();
    resetImpulseStage();
    stereoDelay.reset();
    chorus.reset();
    resetReverb();
}

void EffectChain::resetReverb() noexcept
{
    // The framework's reverb clears its lines on reset but keeps its gain and damping
    // ramps going; setting the same rate again clears the lines and lands the ramps.
    // Its lines keep their lengths at the same rate, so nothing is allocated.
    reverb.setSampleRate(chainRate);
}

void EffectChain::resetDistortion() noexcept
{
    for (auto& channel : distortion)
        channel.reset();
}

void EffectChain::resetImpulseStage() noexcept
{
    for (auto& channel : impulseStage)
        channel.reset();
}

void EffectChain::setTempo(float bpm, int denominator) noexcept
{
    tempoBpm.store(bpm, std::memory_order_relaxed);
    tempoBeatUnit.store(denominator, std::memory_order_relaxed);
}

double EffectChain::divisionSeconds(int division) const noexcept
{
    const float bpm = tempo();
    if (division < 1 || division > 13 || !(bpm > 0.0f))
        return 0.0;
    return timeSignatureDenominator() * 60.0 / bpm / divisors[division];
}

void EffectChain::updateSettings(const InstrumentSettings& s)
{
    // An effect coming on starts from silence rather than replay what it held when
    // it went off (up to eight seconds of echoes), and at its new settings: its
    // ramps land on them instead of gliding from whatever it was set to before.
    // So the same notes sound the same whether the host prepared the chain before
    // or after the settings came, and whatever the effect did earlier.
    const auto switchOn = [](std::atomic<bool>& on, int32_t enable) {
        return !on.exchange(enable != 0, std::memory_order_relaxed) && enable != 0;
    };
    const bool distortionComesOn = switchOn(distortionOn, loadField(s.distortionEnable));
    const bool impulseStageComesOn = switchOn(impulseResponseOn, loadField(s.irEnable));
    const bool delayComesOn = switchOn(delayOn, loadField(s.delayEnable));
    const bool chorusComesOn = switchOn(chorusOn, loadField(s.chorusEnable));
    const bool reverbComesOn = switchOn(reverbOn, loadField(s.reverbEnable));

    if (distortionOn.load(std::memory_order_relaxed))
        for (auto& channel : distortion)
        {
            channel.updateDrive(loadField(s.distortionDrive), chainRate);
            channel.setGain(loadField(s.distortionGain));
            channel.setMix(loadField(s.distortionMix));
        }
    if (delayOn.load(std::memory_order_relaxed))
        updateDelay(s);
    if (chorusOn.load(std::memory_order_relaxed))
    {
        chorus.setFrequency(loadField(s.chorusFrequency));
        chorus.setDepth(loadField(s.chorusMod));
        chorus.setMix(loadField(s.chorusMix));
    }
    if (reverbOn.load(std::memory_order_relaxed))
    {
        juce::Reverb::Parameters parameters;
        parameters.roomSize = loadField(s.reverbSize);
        parameters.damping = loadField(s.reverbDamping);
        parameters.wetLevel = loadField(s.reverbMix);
        parameters.dryLevel = 1.0f - loadField(s.reverbMix);
        parameters.width = loadField(s.reverbWidth);
        parameters.freezeMode = 0.0f;
        reverb.setParameters(parameters);
        reverbSize.store(parameters.roomSize, std::memory_order_relaxed);
        reverbDamping.store(parameters.damping, std::memory_order_relaxed);
        reverbMix.store(parameters.wetLevel, std::memory_order_relaxed);
    }

    if (distortionComesOn)
        resetDistortion();
    if (impulseStageComesOn)
        resetImpulseStage();
    if (delayComesOn)
        stereoDelay.reset();
    if (chorusComesOn)
        chorus.reset();
    if (reverbComesOn)
        resetReverb();
}

void EffectChain::updateDelay(const InstrumentSettings& s)
{
    const int divisions[2] = { loadField(s.delaySyncLeft), loadField(s.delaySyncRight) };
    for (int side = 0; side < 2; ++side)
    {
        double seconds = loadField(s.delayTime);
        if (const double synced = divisionSeconds(divisions[side]); synced > 0.0)
            seconds = synced;
        stereoDelay.setTime(side, seconds, chainRate);
    }
    stereoDelay.setFeedback(loadField(s.delayFeedback));
    stereoDelay.setMix(loadField(s.delayMix));
    delayFeedback.store(loadField(s.delayFeedback), std::memory_order_relaxed);
    delayMix.store(loadField(s.delayMix), std::memory_order_relaxed);
    storeDelaySeconds();
}

void EffectChain::storeDelaySeconds() noexcept
{
    // The lengths the lines really have: a time over eight seconds left one unchanged,
    // and a length of 0 delays by one sample.
    for (int side = 0; side < 2; ++side)
        delaySeconds[static_cast<std::size_t>(side)].store(std::max(1, stereoDelay.lengthInSamples(side)) / chainRate,
                                                           std::memory_order_relaxed);
}

double EffectChain::longestDelaySeconds() const noexcept
{
    if (!delayOn.load(std::memory_order_relaxed))
        return 0.0;
    return std::max(delaySeconds[0].load(std::memory_order_relaxed), delaySeconds[1].load(std::memory_order_relaxed));
}

double EffectChain::tailLengthSeconds() const noexcept
{
    // Echoes feed the reverb: the reverb rings on after the last audible echo, so the
    // two tails add up (an upper bound).
    const double echoes = delayOn.load(std::memory_order_relaxed)
                              ? TailEstimate::delaySeconds(longestDelaySeconds(), delayFeedback.load(std::memory_order_relaxed),
                                                           delayMix.load(std::memory_order_relaxed))
                              : 0.0;
    const double ringing = reverbOn.load(std::memory_order_relaxed)
                               ? TailEstimate::reverbSeconds(reverbSize.load(std::memory_order_relaxed),
                                                             reverbDamping.load(std::memory_order_relaxed),
                                                             reverbMix.load(std::memory_order_relaxed), chainRate)
                               : 0.0;
    return TailEstimate::limited(echoes + ringing);
}

void EffectChain::processFrame(float& left, float& right) noexcept
{
    if (distortionOn.load(std::memory_order_relaxed))
    {
        left = distortion[0].processDistortion(left);
        right = distortion[1].processDistortion(right);
    }
    if (impulseResponseOn.load(std::memory_order_relaxed))
    {
        left = impulseStage[0].processImpulseResponse(left);
        right = impulseStage[1].processImpulseResponse(right);
    }
    if (delayOn.load(std::memory_order_relaxed))
        stereoDelay.process(left, right);
    if (chorusOn.load(std::memory_order_relaxed))
        chorus.process(left, right);
    if (reverbOn.load(std::memory_order_relaxed))
        reverb.processStereo(&left, &right, 1);
}

void EffectChain::process(float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (distortionOn.load(std::memory_order_relaxed))
        DistortionChannel::processDistortion(distortion[0], distortion[1], left, right, numSamples);
    if (impulseResponseOn.load(std::memory_order_relaxed))
    {
        impulseStage[0].processImpulseResponse(left, numSamples);
        impulseStage[1].processImpulseResponse(right, numSamples);
    }
    if (delayOn.load(std::memory_order_relaxed))
        stereoDelay.process(left, right, numSamples);
    if (chorusOn.load(std::memory_order_relaxed))
        chorus.process(left, right, numSamples);
    if (reverbOn.load(std::memory_order_relaxed))
        reverb.processStereo(left, right, numSamples);
}
