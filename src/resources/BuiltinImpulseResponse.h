#pragma once

#include <array>

// The impulse-response stage's fixed response: a short, cabinet-like filter of 4352
// samples at 44.1 kHz (4274 of them significant), every value a multiple of 1/32768.
// It is used as it is at every sample rate. The values are the file
// builtin-impulse-response.raw, designed by tools/kx17gen/generate_impulse_response.py.
constexpr int builtinImpulseResponseLength = 4352;

// The samples as floats. Converted on first use; safe from any thread.
const std::array<float, builtinImpulseResponseLength>& builtinImpulseResponse() noexcept;
