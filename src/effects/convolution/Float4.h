#pragma once

#include <cstring>

namespace fftconvolver
{

// Four floats in one vector register (GCC and Clang vector extension, on every
// target they support): the compiler at -O2 does not vectorise float sums by
// itself, since that reorders the additions.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace fftconvolver
