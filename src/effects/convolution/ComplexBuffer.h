#pragma once

#include "effects/convolution/Buffer.h"

#include <cstddef>

namespace fftconvolver
{

// A spectrum in split layout: real parts and imaginary parts in separate arrays,
// which keeps the per-bin multiply-accumulate a plain loop over floats.
struct ComplexBuffer
{
    ComplexBuffer() = default;
    explicit ComplexBuffer(size_t count) { resize(count); }

    void resize(size_t count)
    {
        size = count;
        re.resize(count);
        im.resize(count);
    }

    void clear() noexcept
    {
        re.clear();
        im.clear();
    }

    size_t size = 0;
    Buffer<float> re;
    Buffer<float> im;
};

} // namespace fftconvolver
