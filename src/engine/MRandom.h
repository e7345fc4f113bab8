#pragma once

#include <cstdint>

// The process-wide pseudo-random generator behind random round robin. Lock-free, so
// the audio thread can draw from it; seeded once when the first engine is created.
namespace MRandom
{
void seed(uint32_t value) noexcept;
// A non-negative pseudo-random integer.
int32_t next() noexcept;
} // namespace MRandom
