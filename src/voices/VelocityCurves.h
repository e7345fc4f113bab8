#pragma once

#include <array>

// The three curves that map a note's velocity (0..127) to a level in 0..1, chosen
// by the instrument's velocityCurve setting: 0 "Normal" (rises fast), 2 "Strong"
// (linear, velocity / 127), any other value "Weak" (rises slowly). Constant data,
// ready before any engine exists.

constexpr int velocityCurveSize = 128;
using VelocityCurve = std::array<float, velocityCurveSize>;

// Indexed by the setting's value: [0] "Normal", [1] "Weak", [2] "Strong".
extern const std::array<VelocityCurve, 3> velocityCurves;

// The curve for a velocityCurve setting; unknown values fall back to "Weak".
const VelocityCurve& selectVelocityCurve(int velocityCurveSetting) noexcept;

// The curve's level at velocity, which is clamped to 0..127.
float velocityCurveValue(int velocityCurveSetting, int velocity) noexcept;
