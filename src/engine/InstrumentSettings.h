#pragma once

#include "RecordField.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Instrument-wide settings: one fixed 592-byte record per instrument, stored as a
// byte image in instrument files and in the host's state chunk. Fields are never
// reordered or resized. Four settings come in pairs: the first field is the value
// in effect, the second the stored value that a load copies into the first.
struct InstrumentSettings
{
    // The codes the coded fields hold.
    enum Interpolation : int32_t { Linear = 0, Hermite = 1, Optimal = 2 };
    // Any code other than these plays as WeakCurve.
    enum VelocityCurveCode : int32_t { NormalCurve = 0, WeakCurve = 1, StrongCurve = 2 };
    enum PolyMode : int32_t { Poly = 0, Mono = 1, Legato = 2 };
    enum LfoShape : int32_t { Triangle = 0, Sine = 1, Saw = 2, Square = 3, Exponent = 4 };
    enum LfoTarget : int32_t { LfoToNothing = 0, LfoToPitch = 1, LfoToExpression = 2, LfoToPan = 3 };
    enum LfoDepthSource : int32_t { DepthFromNothing = 0, DepthFromModWheel = 1, DepthFromAfterTouch = 2, DepthFromVelocity = 3 };
    // Files may hold the further filter forms; 7 and above (peaking and shelving
    // forms at 0 dB gain) pass the signal unchanged. The control offers the first three.
    enum FilterType : int32_t
    {
        NoFilter = 0,
        LowPass = 1,
        HighPass = 2,
        BandPassSkirt = 3,  // constant skirt gain
        BandPassPeak = 4,   // 0 dB peak
        Notch = 5,
        AllPass = 6,
    };
    static constexpr int32_t interpolationCount = Optimal + 1;
    static constexpr int32_t lfoShapeCount = Exponent + 1;
    static constexpr int32_t lfoTargetCount = LfoToPan + 1;
    static constexpr int32_t filterTypeCount = HighPass + 1;  // the control's choices

    int32_t preloadFrames;      // frames kept in memory per zone when streaming
    int32_t preloadSetting;
    int32_t sixteenBitSamples;  // non-zero: sample memory holds int16, else float
    int32_t sixteenBitSetting;
    int32_t streaming;          // non-zero: voices stream from disk
    int32_t streamingSetting;
    int32_t voiceCount;         // voices created at load
    int32_t voiceCountSetting;
    int32_t interpolation;      // Interpolation
    int32_t velocityCurve;      // VelocityCurveCode
    int32_t polyMode;           // PolyMode
    float glideTime;            // ms
    float gainDb;
    float pan;                  // -1 .. +1
    int32_t lfoShape;           // LfoShape
    int32_t lfoTarget;          // LfoTarget
    int32_t lfoDepthSource;     // LfoDepthSource
    float lfoRate;              // Hz
    float lfoDepth;             // 0 .. 1
    float effectsLevel;         // controller 91 / 127, stored only
    int32_t velocityFloorDb;
    int32_t velocityRangeDb;
    std::array<uint8_t, 4> reserved88;
    int32_t filterType;         // FilterType
    float filterCutoff;         // 0 .. 1 -> 20 .. 20000 Hz
    uint32_t colour;            // panel colour, ARGB
    int32_t clipOutput;
    int32_t distortionEnable;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;      // 1..127 overrides the played velocity
    int32_t irEnable;
    int32_t delaySyncRight;     // 0 = delay time, 1..13 tempo division
    int32_t delayEnable;
    float delayTime;            // seconds
    int32_t delaySyncLeft;
    float delayFeedback;
    float delayMix;
    int32_t chorusEnable;
    float chorusFrequency;      // Hz
    float chorusMod;
    float chorusMix;
    int32_t reverbEnable;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    std::array<uint8_t, 400> reserved192;

    static constexpr std::size_t byteSize = 592;

    // What a load lets a file ask for: every voice owns a ring of twice the preload,
    // and every streaming zone keeps one preload in memory.
    static constexpr int32_t maximumVoiceCount = 256;
    static constexpr int32_t maximumPreloadFrames = 1 << 18;
    static constexpr int64_t maximumVoicePreloadFrames = 1 << 23; // voices x preload

    // Puts the stored values of the four pairs into effect, within the limits above
    // (a preload too long for the voice count is shortened).
    void applyStoredValues() noexcept;

    // The in-effect/stored pairs of a new instrument (offsets 0..31).
    void setNewPairs() noexcept;

    // The values a new instrument gets for every field that is reset together with
    // its name and layout; the pairs, poly mode, glide, filter, colour, effect
    // switches, fixed velocity and delay syncs keep their values.
    void setResetValues() noexcept;

    // A zeroed record with the pairs and reset values: a new instrument's settings.
    static InstrumentSettings makeNew() noexcept;

    // Repairs a record that came from outside (a file or a host's chunk): a value
    // that is not a finite number takes its new value, and every value is brought
    // into the range that the engine, the host and the editor agree on. The pairs
    // (offsets 0..31), the reserved bytes and every code the engine plays as it
    // stands are kept.
    void sanitize() noexcept;
};

namespace InstrumentSettingsLayout
{
static_assert(isStoredRecord<InstrumentSettings>);
static_assert(offsetof(InstrumentSettings, preloadFrames) == 0);
static_assert(offsetof(InstrumentSettings, preloadSetting) == 4);
static_assert(offsetof(InstrumentSettings, sixteenBitSamples) == 8);
static_assert(offsetof(InstrumentSettings, sixteenBitSetting) == 12);
static_assert(offsetof(InstrumentSettings, streaming) == 16);
static_assert(offsetof(InstrumentSettings, streamingSetting) == 20);
static_assert(offsetof(InstrumentSettings, voiceCount) == 24);
static_assert(offsetof(InstrumentSettings, voiceCountSetting) == 28);
static_assert(offsetof(InstrumentSettings, interpolation) == 32);
static_assert(offsetof(InstrumentSettings, velocityCurve) == 36);
static_assert(offsetof(InstrumentSettings, polyMode) == 40);
static_assert(offsetof(InstrumentSettings, glideTime) == 44);
static_assert(offsetof(InstrumentSettings, gainDb) == 48);
static_assert(offsetof(InstrumentSettings, pan) == 52);
static_assert(offsetof(InstrumentSettings, lfoShape) == 56);
static_assert(offsetof(InstrumentSettings, lfoTarget) == 60);
static_assert(offsetof(InstrumentSettings, lfoDepthSource) == 64);
static_assert(offsetof(InstrumentSettings, lfoRate) == 68);
static_assert(offsetof(InstrumentSettings, lfoDepth) == 72);
static_assert(offsetof(InstrumentSettings, effectsLevel) == 76);
static_assert(offsetof(InstrumentSettings, velocityFloorDb) == 80);
static_assert(offsetof(InstrumentSettings, velocityRangeDb) == 84);
static_assert(offsetof(InstrumentSettings, reserved88) == 88);
static_assert(offsetof(InstrumentSettings, filterType) == 92);
static_assert(offsetof(InstrumentSettings, filterCutoff) == 96);
static_assert(offsetof(InstrumentSettings, colour) == 100);
static_assert(offsetof(InstrumentSettings, clipOutput) == 104);
static_assert(offsetof(InstrumentSettings, distortionEnable) == 108);
static_assert(offsetof(InstrumentSettings, distortionDrive) == 112);
static_assert(offsetof(InstrumentSettings, distortionGain) == 116);
static_assert(offsetof(InstrumentSettings, distortionMix) == 120);
static_assert(offsetof(InstrumentSettings, fixedVelocity) == 124);
static_assert(offsetof(InstrumentSettings, irEnable) == 128);
static_assert(offsetof(InstrumentSettings, delaySyncRight) == 132);
static_assert(offsetof(InstrumentSettings, delayEnable) == 136);
static_assert(offsetof(InstrumentSettings, delayTime) == 140);
static_assert(offsetof(InstrumentSettings, delaySyncLeft) == 144);
static_assert(offsetof(InstrumentSettings, delayFeedback) == 148);
static_assert(offsetof(InstrumentSettings, delayMix) == 152);
static_assert(offsetof(InstrumentSettings, chorusEnable) == 156);
static_assert(offsetof(InstrumentSettings, chorusFrequency) == 160);
static_assert(offsetof(InstrumentSettings, chorusMod) == 164);
static_assert(offsetof(InstrumentSettings, chorusMix) == 168);
static_assert(offsetof(InstrumentSettings, reverbEnable) == 172);
static_assert(offsetof(InstrumentSettings, reverbSize) == 176);
static_assert(offsetof(InstrumentSettings, reverbDamping) == 180);
static_assert(offsetof(InstrumentSettings, reverbWidth) == 184);
static_assert(offsetof(InstrumentSettings, reverbMix) == 188);
static_assert(offsetof(InstrumentSettings, reserved192) == 192);
} // namespace InstrumentSettingsLayout
