/*
 * Builds a new instrument's settings, puts the stored halves of the four pairs into effect, and
 * repairs records read from outside. makeNew zeroes the record, then fills the pairs and the reset
 * values; sanitize uses that fresh record as the fallback for both its float and its integer
 * repairs.
 */
#include "InstrumentSettings.h"

#include "RecordLimits.h"

#include <algorithm>
#include <cstring>

void InstrumentSettings::setNewPairs() noexcept
{
    storeField(preloadFrames, 44100);
    storeField(preloadSetting, 44100);
    storeField(sixteenBitSamples, 1);
    storeField(sixteenBitSetting, 1);
    storeField(streaming, 1);
    storeField(streamingSetting, 1);
    storeField(voiceCount, 32);
    storeField(voiceCountSetting, 32);
}

void InstrumentSettings::setResetValues() noexcept
{
    storeField(interpolation, Optimal);
    storeField(velocityCurve, NormalCurve);
    storeField(gainDb, 0.0f);
    storeField(pan, 0.0f);
    storeField(lfoShape, Triangle);
    storeField(lfoTarget, LfoToPitch);
    storeField(lfoDepthSource, 1);
    storeField(lfoRate, 3.0f);
    storeField(lfoDepth, 0.0f);
    storeField(effectsLevel, 0.0f);
    storeField(velocityFloorDb, -48);
    storeField(velocityRangeDb, 0);
    storeField(clipOutput, 1);
    storeField(distortionDrive, 1.0f);
    storeField(distortionGain, 0.7f);
    storeField(distortionMix, 0.5f);
    storeField(delayTime, 0.25f);
    storeField(delayFeedback, 0.01f);
    storeField(delayMix, 0.5f);
    storeField(chorusFrequency, 0.5f);
    storeField(chorusMod, 0.5f);
    storeField(chorusMix, 0.5f);
    storeField(reverbSize, 0.6f);
    storeField(reverbDamping, 1.0f);
    storeField(reverbWidth, 0.7f);
    storeField(reverbMix, 0.5f);
}

InstrumentSettings InstrumentSettings::makeNew() noexcept
{
    InstrumentSettings settings;
    // Zeroing first leaves every field the two setters skip, and the reserved bytes, at 0.
    std::memset(&settings, 0, sizeof settings);
    settings.setNewPairs();
    settings.setResetValues();
    return settings;
}

void InstrumentSettings::applyStoredValues() noexcept
{
    // Voices are clamped to 1..256 before the division, so the divisor is never zero. For example,
    // 64 voices allow 8388608 / 64 = 131072 frames, while 16 voices allow 524288, which is capped
    // at 262144.
    const int32_t voices = std::clamp(loadField(voiceCountSetting), 1, maximumVoiceCount);
    const auto affordable = static_cast<int32_t>(std::min<int64_t>(maximumPreloadFrames, maximumVoicePreloadFrames / voices));
    storeField(voiceCount, voices);
    // A preload below 1 becomes 1.
    storeField(preloadFrames, std::clamp(loadField(preloadSetting), 1, affordable));
    // The sample bit depth and streaming switches are copied unchanged.
    storeField(sixteenBitSamples, loadField(sixteenBitSetting));
    storeField(streaming, loadField(streamingSetting));
}

void InstrumentSettings::sanitize() noexcept
{
    const InstrumentSettings fresh = makeNew();
    RecordLimits::repair<InstrumentSettings, float>(*this, fresh, RecordLimits::settingsFloats);
    RecordLimits::repair<InstrumentSettings, int32_t>(*this, fresh, RecordLimits::settingsIntegers);
}
