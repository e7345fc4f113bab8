#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/ComplexBuffer.h"
#include "effects/convolution/R4Fft.h"

#include <algorithm>
#include <vector>

namespace fftconvolver
{

// The spectra of a response cut into partitions of blockSize samples, each
// zero-padded to 2 * blockSize: of its circular product with a block of input only
// the half that does not wrap is kept, which makes the convolution linear. fft is
// prepared for 2 * blockSize points and scratch holds as many samples. Allocates.
inline std::vector<ComplexBuffer> responsePartitions(audiofft::R4Fft& fft, Buffer<float>& scratch, const float* response,
                                                     size_t length, size_t blockSize)
{
    const size_t partitions = (length + blockSize - 1) / blockSize;
    std::vector<ComplexBuffer> spectra;
    spectra.reserve(partitions);
    for (size_t p = 0; p < partitions; ++p)
    {
        auto& spectrum = spectra.emplace_back(blockSize + 1);
        const size_t first = p * blockSize;
        const size_t count = std::min(blockSize, length - first);
        scratch.clear();
        std::copy(response + first, response + first + count, scratch.data());
        fft.fft(scratch.data(), spectrum.re.data(), spectrum.im.data());
    }
    return spectra;
}

} // namespace fftconvolver
