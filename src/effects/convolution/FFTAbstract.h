#pragma once

#include <cstddef>

namespace audiofft
{

// A real-input FFT of a fixed power-of-two length N. Spectra are split into real
// and imaginary arrays of N/2 + 1 bins each.
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    // Prepares the transform for length N; 0 releases it. Allocates, so call it
    // outside the audio thread.
    virtual void init(size_t size) = 0;
    // Unnormalised forward DFT: X[k] = sum x[n] * exp(-2*pi*i*k*n/N), k = 0 .. N/2.
    virtual void fft(const float* data, float* re, float* im) = 0;
    // Inverse of fft(), scaled so that ifft(fft(x)) == x.
    virtual void ifft(float* data, const float* re, const float* im) = 0;
};

} // namespace audiofft
