#pragma once

#include "engine/InstrumentSettings.h"

// The three resampling kernels a voice chooses from: t is the fraction between
// y0 and y1, ym1 and y2 the frames either side. T is float, or a vector of floats
// whose lanes each go through exactly the same operations (a stereo frame at once).
namespace InterpolationKernels
{
template <typename T>
inline T linear(T t, T, T y0, T y1, T) noexcept
{
    return y0 + (y1 - y0) * t;
}

// Four-point, third-order Hermite.
template <typename T>
inline T hermite(T t, T ym1, T y0, T y1, T y2) noexcept
{
    return ((((y0 - y1) * 3.0f - ym1 + y2) * 0.5f * t + (2.0f * y1 + ym1) - (5.0f * y0 + y2) * 0.5f) * t + (y1 - ym1) * 0.5f) * t + y0;
}

// Four-point, third-order polynomial optimised for 2x oversampled input (z-form).
template <typename T>
inline T optimal(T t, T ym1, T y0, T y1, T y2) noexcept
{
    const T z = t - 0.5f;
    const T even1 = y1 + y0, odd1 = y1 - y0;
    const T even2 = y2 + ym1, odd2 = y2 - ym1;
    const T c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const T c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const T c2 = even1 * -0.246185f + even2 * 0.24614027f;
    const T c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// The kernel of an InstrumentSettings::Interpolation code known at compile time: the
// kernel loops' one choice, inlined into each loop made for a kernel.
template <int Kernel, typename T>
inline T interpolate(T t, T ym1, T y0, T y1, T y2) noexcept
{
    static_assert(Kernel == InstrumentSettings::Linear || Kernel == InstrumentSettings::Hermite || Kernel == InstrumentSettings::Optimal);
    if constexpr (Kernel == InstrumentSettings::Linear)
        return linear<T>(t, ym1, y0, y1, y2);
    else if constexpr (Kernel == InstrumentSettings::Hermite)
        return hermite<T>(t, ym1, y0, y1, y2);
    else
        return optimal<T>(t, ym1, y0, y1, y2);
}

// kind is an InstrumentSettings::Interpolation code; any other is silence.
inline float apply(int kind, float t, float ym1, float y0, float y1, float y2) noexcept
{
    switch (kind)
    {
        case InstrumentSettings::Linear: return interpolate<InstrumentSettings::Linear>(t, ym1, y0, y1, y2);
        case InstrumentSettings::Hermite: return interpolate<InstrumentSettings::Hermite>(t, ym1, y0, y1, y2);
        case InstrumentSettings::Optimal: return interpolate<InstrumentSettings::Optimal>(t, ym1, y0, y1, y2);
        default: return 0.0f;
    }
}
} // namespace InterpolationKernels
