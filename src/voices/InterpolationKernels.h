#pragma once

// The three resampling kernels a voice chooses from: t is the fraction between
// y0 and y1, ym1 and y2 the frames either side.
namespace InterpolationKernels
{
enum Kind { Linear = 0, Hermite = 1, Optimal = 2 };

inline float linear(float t, float, float y0, float y1, float) noexcept
{
    return y0 + (y1 - y0) * t;
}

// Four-point, third-order Hermite.
inline float hermite(float t, float ym1, float y0, float y1, float y2) noexcept
{
    return ((((y0 - y1) * 3.0f - ym1 + y2) * 0.5f * t + (2.0f * y1 + ym1) - (5.0f * y0 + y2) * 0.5f) * t + (y1 - ym1) * 0.5f) * t + y0;
}

// Four-point, third-order polynomial optimised for 2x oversampled input (z-form).
inline float optimal(float t, float ym1, float y0, float y1, float y2) noexcept
{
    const float z = t - 0.5f;
    const float even1 = y1 + y0, odd1 = y1 - y0;
    const float even2 = y2 + ym1, odd2 = y2 - ym1;
    const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const float c2 = even1 * -0.246185f + even2 * 0.24614027f;
    const float c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// Any other kernel value is silence.
inline float apply(int kind, float t, float ym1, float y0, float y1, float y2) noexcept
{
    switch (kind)
    {
        case Linear: return linear(t, ym1, y0, y1, y2);
        case Hermite: return hermite(t, ym1, y0, y1, y2);
        case Optimal: return optimal(t, ym1, y0, y1, y2);
        default: return 0.0f;
    }
}
} // namespace InterpolationKernels
