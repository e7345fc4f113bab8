#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/Float4.h"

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

// accumulator += a * b, bin by bin, in single precision, over the accumulator's
// bins: four at a time, then the rest one by one.
inline void multiplyAccumulate(ComplexBuffer& accumulator, const ComplexBuffer& a, const ComplexBuffer& b) noexcept
{
    float* __restrict accRe = accumulator.re.data();
    float* __restrict accIm = accumulator.im.data();
    const float* __restrict aRe = a.re.data();
    const float* __restrict aIm = a.im.data();
    const float* __restrict bRe = b.re.data();
    const float* __restrict bIm = b.im.data();
    const size_t count = accumulator.size;
    size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const Float4 ar = load4(aRe + k), ai = load4(aIm + k), br = load4(bRe + k), bi = load4(bIm + k);
        store4(accRe + k, load4(accRe + k) + (ar * br - ai * bi));
        store4(accIm + k, load4(accIm + k) + (ar * bi + ai * br));
    }
    for (; k < count; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

} // namespace fftconvolver
