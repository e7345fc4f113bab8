#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/PartitionStage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fftconvolver
{

// Zero-latency convolution with work in proportion to the response. The first
// head samples of the response are applied directly, a dot product per sample;
// the rest by partitioned stages whose partitions grow by growthFactor, from the
// head size up to the tail size:
//
//   response  [0, H)   [H, 8H)      [8H, 32H)     [32H, 128H)    ...
//   done by   direct   blocks of H  blocks of 4H  blocks of 16H  ...
//
// The first stage whose blocks reach the tail size takes the rest of the response
// (with a tail of 8H: blocks of 4H over [8H, 16H), blocks of 8H from 16H on).
// Every stage starts at least two of its blocks into the response, so the work of
// one period may run during the next (the stage of head-sized blocks runs at once,
// on the call that completes its block). That work runs in slices on the ticks
// every head samples, spread so that every tick costs about the same. The sum
// equals the direct convolution, with no latency; calls of one sample or of any
// block size give the same samples.
//
// Typical use: init(64, 512, ir, n) once, then process() on the audio thread.
class ImprovConv
{
public:
    static constexpr size_t growthFactor = 4;

    ImprovConv() = default;
    ~ImprovConv() = default;

    ImprovConv(const ImprovConv&) = delete;
    ImprovConv& operator=(const ImprovConv&) = delete;

    // Block sizes are rounded up to powers of two; a head larger than the tail is
    // lowered to the tail size. Trailing samples below 1e-6 in magnitude are
    // dropped; an empty or all-near-zero response gives silence. Returns false only
    // for a zero block size (also silent). Allocates: call it before audio runs.
    bool init(size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength);
    // Writes length output samples. input and output may be the same array.
    // Allocates nothing.
    void process(const float* input, float* output, size_t length) noexcept;
    // Frees every stage and buffer; the convolver then outputs zeros.
    void reset();
    // Forgets every input so far but keeps the response, as if just initialised.
    // Allocates nothing: safe on the audio thread.
    void clearHistory() noexcept;

private:
    float processSample(float x) noexcept;
    void runTick() noexcept;

    bool active = false;
    std::uint64_t tickSize = 0;
    std::uint64_t headLength = 0;  // taps of the dot product: the head, padded for vector lanes
    Buffer<float> headTaps;        // reversed, so the dot product runs forward over recentInput
    Buffer<float> recentInput;     // each sample twice, headLength apart: the last headLength always in a row
    std::vector<std::unique_ptr<PartitionStage>> stages;
    Buffer<float> inputRing;
    Buffer<float> outputRing;
    SampleRings rings;
    std::uint64_t now = 0;  // samples processed since the last init or clearHistory
};

} // namespace fftconvolver
