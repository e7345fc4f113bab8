#include "effects/DiodeClipper.h"

#include "voices/InterpolationKernels.h"

#include <algorithm>
#include <cmath>

namespace DiodeClipper
{
namespace
{
constexpr double seriesGain = 0.02;      // diode saturation current times the load
constexpr double thermalVoltage = 0.026;

std::array<float, tableSize> buildTable() noexcept
{
    std::array<float, tableSize> values {};
    for (int i = 0; i < tableSize; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(solve((i - tableCentre) / static_cast<double>(tableStepsPerUnit)));
    return values;
}

std::array<KernelRow, 2 * tableSize> buildKernelRows() noexcept
{
    const auto& t = table();
    std::array<KernelRow, 2 * tableSize> rows {};
    for (std::size_t i = 0; i < t.size(); ++i)
        rows[exactRowsStart + i] = { t[i], 0.0f, 0.0f, 0.0f };
    for (std::size_t i = 1; i + 2 < t.size(); ++i)
    {
        // The optimal-2x kernel's own sums and weights (InterpolationKernels::optimal).
        const float even1 = t[i + 1] + t[i], odd1 = t[i + 1] - t[i];
        const float even2 = t[i + 2] + t[i - 1], odd2 = t[i + 2] - t[i - 1];
        rows[i] = { even1 * 0.45868972f + even2 * 0.04131402f, odd1 * 0.48068026f + odd2 * 0.17577925f,
                    even1 * -0.246185f + even2 * 0.24614027f, odd1 * -0.36030924f + odd2 * 0.10174986f };
    }
    return rows;
}
} // namespace

double solve(double x) noexcept
{
    if (x < 0.0)
        return -solve(-x);
    if (!(x > 0.0))
        return 0.0;
    // Both terms of g(f) = f + a sinh(f / v) - x grow with f, so each alone bounds the
    // root from above; g is convex for f > 0, so Newton's method started there falls
    // monotonically onto the root.
    double f = std::min(x, thermalVoltage * std::asinh(x / seriesGain));
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        const double g = f + seriesGain * std::sinh(f / thermalVoltage) - x;
        const double slope = 1.0 + seriesGain / thermalVoltage * std::cosh(f / thermalVoltage);
        const double next = f - g / slope;
        if (!(next < f))
            break;
        f = next;
    }
    return f;
}

const std::array<float, tableSize>& table() noexcept
{
    static const std::array<float, tableSize> values = buildTable();
    return values;
}

const std::array<KernelRow, 2 * tableSize>& kernelRows() noexcept
{
    static const std::array<KernelRow, 2 * tableSize> rows = buildKernelRows();
    return rows;
}

float process(float x) noexcept
{
    const auto& t = table();
    // Written so that NaN lands on a limit instead of an index out of range.
    const float clamped = x < inputLimit ? (x > -inputLimit ? x : -inputLimit) : inputLimit;
    const float position = clamped * tableStepsPerUnit + static_cast<float>(tableCentre);
    const int i = static_cast<int>(std::floor(position));
    const float fraction = position - static_cast<float>(i);
    const auto at = [&t](int index) { return t[static_cast<std::size_t>(index)]; };
    if (fraction == 0.0f)
        return at(i);
    return InterpolationKernels::optimal(fraction, at(i - 1), at(i), at(i + 1), at(i + 2));
}
} // namespace DiodeClipper
