#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/Convolver.h"

#include <cstddef>
#include <cstdint>

namespace fftconvolver
{

// Zero-latency convolution for long responses. Samples 0 .. tail-1 of the
// response run through a head convolver with small blocks at every call; samples
// tail .. 2*tail-1 through a middle convolver, also with small blocks, whose
// output is played one tail period later; everything after that through a tail
// convolver with large blocks, run once per tail period and played two periods
// later. The sum equals the direct convolution sample for sample.
//
// Typical use: init(128, 4096, ir, n) once, then process() on the audio thread,
// one sample or a block at a time; both give the same samples.
class ImprovConv
{
public:
    ImprovConv();
    virtual ~ImprovConv();

    ImprovConv(const ImprovConv&) = delete;
    ImprovConv& operator=(const ImprovConv&) = delete;

    // Block sizes are rounded up to powers of two; headBlockSize should not exceed
    // tailBlockSize (a larger head is lowered to the tail size). Trailing samples
    // below 1e-6 in magnitude are dropped; an empty or all-near-zero response
    // gives silence. Returns false only for a zero block size (also silent).
    // Allocates: call it before audio runs.
    bool init(size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength);
    // Writes length output samples. input and output may be the same array.
    // Allocates nothing.
    void process(const float* input, float* output, size_t length);
    // Frees every stage and buffer; the convolver then outputs zeros.
    void reset();
    // Forgets every input so far but keeps the response, as if just initialised.
    // Allocates nothing: safe on the audio thread.
    void clearHistory() noexcept;

protected:
    // Runs the tail convolver over tailWorkBlock into tailResult. Called from
    // process() at the end of each tail period, after waitForTail().
    virtual void processTail();
    // Hook for a background tail; the tail runs synchronously, so nothing to wait for.
    virtual void waitForTail();

private:
    std::uint64_t headSize = 0;
    std::uint64_t tailSize = 0;
    Convolver headStage;
    Convolver middleStage;
    Buffer<float> middleResult;
    Buffer<float> middleReady;
    Convolver tailStage;
    Buffer<float> tailResult;
    Buffer<float> tailReady;
    Buffer<float> tailInputBlock;
    std::uint64_t tailFill = 0;
    std::uint64_t readyPosition = 0;
    Buffer<float> tailWorkBlock;
};

} // namespace fftconvolver
