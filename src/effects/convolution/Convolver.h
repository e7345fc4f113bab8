#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/ComplexBuffer.h"
#include "effects/convolution/R4Fft.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fftconvolver
{

// Uniformly partitioned convolution: the impulse response is cut into blocks of B
// samples whose spectra (FFT length 2B) multiply a delay line of input-block
// spectra; results are joined by overlap-add. The running block is transformed on
// every call, so each output sample is exact as soon as its input arrives: no
// latency, at the cost of one FFT pair per call.
class Convolver
{
public:
    Convolver() = default;
    virtual ~Convolver() = default;

    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Allocates everything process() needs. Trailing samples below 1e-6 in
    // magnitude are ignored; a response with nothing left gives a silent
    // convolver (true). blockSize 0 fails (false) and also leaves it silent.
    bool init(size_t blockSize, const float* ir, size_t irLength);
    // Writes (does not add) length output samples. input and output may be the
    // same array. Allocates nothing.
    void process(const float* input, float* output, size_t length);
    // Frees everything; the convolver then outputs zeros.
    void reset();
    // Forgets every input so far but keeps the response: the output starts again
    // from silence. Allocates nothing.
    void clearHistory() noexcept;

    // Length of ir without its trailing samples below 1e-6 in magnitude
    // (0 for a null ir).
    static size_t significantLength(const float* ir, size_t irLength);
    // Smallest power of two >= n (1 for n = 0).
    static size_t nextPowerOfTwo(size_t n);

private:
    std::uint64_t blockSize = 0;
    std::uint64_t segmentSize = 0;
    std::uint64_t segmentCount = 0;
    std::uint64_t spectrumSize = 0;
    std::vector<ComplexBuffer> inputSpectra;  // ring, newest at currentSegment
    std::vector<ComplexBuffer> irSpectra;
    Buffer<float> transformBuffer;
    audiofft::R4Fft fft;
    ComplexBuffer accumulated;  // products of all partitions but the first, once per block
    ComplexBuffer spectrum;
    Buffer<float> overlap;
    std::uint64_t currentSegment = 0;
    Buffer<float> inputBlock;
    std::uint64_t inputFill = 0;
};

} // namespace fftconvolver
