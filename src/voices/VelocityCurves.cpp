/*
 * Holds the three velocity curves as constant 128-entry tables and the lookups that choose one.
 * "Normal" and "Weak" are written out value by value, while "Strong" is built by makeStrong.
 * selectVelocityCurve turns a setting into one of the three tables without ever indexing outside
 * the array. velocityCurveValue clamps the velocity first, then reads the chosen table, so any int
 * velocity yields a stored level.
 */
#include "voices/VelocityCurves.h"

#include "engine/InstrumentSettings.h"

#include <algorithm>

namespace
{
// Builds the linear curve as entry v = v / 127. Velocity 0 gives 0.0, 64 gives about 0.504, and
// 127 gives exactly 1.0.
constexpr VelocityCurve makeStrong()
{
    // Value-initialised so that the constexpr function starts from defined zeros before the loop
    // writes each entry.
    VelocityCurve curve {};
    for (int v = 0; v < velocityCurveSize; ++v)
        curve[static_cast<std::size_t>(v)] = static_cast<float>(v) / 127.0f;
    return curve;
}
} // namespace

// The order of the entries must match InstrumentSettings' curve constants, because
// selectVelocityCurve indexes by those constants. Each written list needs all 128 values, since a
// shorter brace list would silently leave its tail at zero.
const std::array<VelocityCurve, 3> velocityCurves {
    // "Normal": eight velocities per row.
    VelocityCurve {
        0.01f, 0.0233334f, 0.0466667f, 0.0666667f, 0.09f, 0.11f, 0.13f, 0.15f,
        0.17f, 0.186667f, 0.203333f, 0.223333f, 0.24f, 0.256667f, 0.27f, 0.286667f,
        0.303333f, 0.316667f, 0.333333f, 0.346667f, 0.36f, 0.373333f, 0.386667f, 0.4f,
        0.413333f, 0.423333f, 0.436667f, 0.446667f, 0.46f, 0.47f, 0.483333f, 0.493333f,
        0.503333f, 0.513333f, 0.523333f, 0.533333f, 0.543333f, 0.553333f, 0.563333f, 0.57f,
        0.58f, 0.59f, 0.596667f, 0.606667f, 0.613333f, 0.623333f, 0.63f, 0.64f,
        0.646667f, 0.653333f, 0.66f, 0.67f, 0.676667f, 0.683333f, 0.69f, 0.696667f,
        0.703333f, 0.71f, 0.716667f, 0.723333f, 0.73f, 0.736667f, 0.74f, 0.746667f,
        0.753333f, 0.76f, 0.766667f, 0.77f, 0.776667f, 0.783333f, 0.786667f, 0.793333f,
        0.796667f, 0.803333f, 0.806667f, 0.813333f, 0.816667f, 0.823333f, 0.826667f, 0.833333f,
        0.836667f, 0.84f, 0.846667f, 0.85f, 0.853333f, 0.86f, 0.863333f, 0.866667f,
        0.873333f, 0.876667f, 0.88f, 0.883333f, 0.886667f, 0.893333f, 0.896667f, 0.9f,
        0.903333f, 0.906667f, 0.91f, 0.913333f, 0.916667f, 0.92f, 0.923333f, 0.93f,
        0.933333f, 0.936667f, 0.94f, 0.943333f, 0.946667f, 0.95f, 0.95f, 0.953333f,
        0.956667f, 0.96f, 0.963333f, 0.966667f, 0.97f, 0.973333f, 0.976667f, 0.98f,
        0.98f, 0.983333f, 0.986667f, 0.99f, 0.993333f, 0.996667f, 0.996667f, 1.0f,
    },
    // "Weak": eight velocities per row.
    VelocityCurve {
        0.0f, 0.00012207f, 0.000274718f, 0.0004884f, 0.000763237f, 0.00109923f, 0.00149649f, 0.00195503f,
        0.00247496f, 0.00305641f, 0.00369948f, 0.00440425f, 0.00517082f, 0.00599945f, 0.00689018f, 0.00784326f,
        0.0088588f, 0.00993705f, 0.0110782f, 0.0122824f, 0.01355f, 0.0148813f, 0.0162762f, 0.0177354f,
        0.0192589f, 0.0208472f, 0.0225005f, 0.024219f, 0.0260034f, 0.0278537f, 0.0297706f, 0.0317541f,
        0.033805f, 0.0359236f, 0.0381103f, 0.0403655f, 0.0426898f, 0.0450836f, 0.0475476f, 0.0500823f,
        0.0526881f, 0.0553657f, 0.0581157f, 0.0609388f, 0.0638356f, 0.0668068f, 0.0698531f, 0.0729752f,
        0.076174f, 0.0794501f, 0.0828045f, 0.086238f, 0.0897515f, 0.093346f, 0.0970224f, 0.100782f,
        0.104625f, 0.108553f, 0.112567f, 0.116669f, 0.120859f, 0.12514f, 0.129511f, 0.133975f,
        0.138532f, 0.143186f, 0.147936f, 0.152785f, 0.157734f, 0.162786f, 0.167941f, 0.173203f,
        0.178572f, 0.184052f, 0.189644f, 0.19535f, 0.201174f, 0.207118f, 0.213184f, 0.219375f,
        0.225695f, 0.232146f, 0.238732f, 0.245456f, 0.252323f, 0.259335f, 0.266498f, 0.273816f,
        0.281292f, 0.288934f, 0.296745f, 0.304731f, 0.3129f, 0.321256f, 0.329808f, 0.338562f,
        0.347528f, 0.356713f, 0.366127f, 0.375782f, 0.385687f, 0.395856f, 0.406301f, 0.417039f,
        0.428084f, 0.439457f, 0.451175f, 0.463264f, 0.475747f, 0.488654f, 0.502018f, 0.515877f,
        0.530274f, 0.545262f, 0.560899f, 0.577258f, 0.594427f, 0.612513f, 0.631651f, 0.652015f,
        0.673834f, 0.697423f, 0.723235f, 0.751961f, 0.784766f, 0.823915f, 0.875244f, 1.0f,
    },
    // "Strong".
    makeStrong(),
};

const VelocityCurve& selectVelocityCurve(int velocityCurveSetting) noexcept
{
    // Only Normal and Strong get their own cases. Every other value, WeakCurve itself included,
    // falls to the default, so an unknown setting such as 7 reads the Weak table instead of
    // indexing past the array.
    switch (velocityCurveSetting)
    {
        case InstrumentSettings::NormalCurve: return velocityCurves[InstrumentSettings::NormalCurve];
        case InstrumentSettings::StrongCurve: return velocityCurves[InstrumentSettings::StrongCurve];
        default: return velocityCurves[InstrumentSettings::WeakCurve];
    }
}

float velocityCurveValue(int velocityCurveSetting, int velocity) noexcept
{
    // The clamp comes before the cast to size_t, so a negative velocity such as -5 reads entry 0
    // rather than wrapping to a huge index. A velocity of 200 reads entry 127.
    return selectVelocityCurve(velocityCurveSetting)[static_cast<size_t>(std::clamp(velocity, 0, velocityCurveSize - 1))];
}
