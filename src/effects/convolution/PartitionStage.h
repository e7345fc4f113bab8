#pragma once

#include "effects/convolution/Buffer.h"
#include "effects/convolution/ComplexBuffer.h"
#include "effects/convolution/R4Fft.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fftconvolver
{

// The rings a convolver shares with its stages: every input sample at its time,
// and the output still to be played, to which stages add their results ahead of
// time. Both are indexed by time & mask.
struct SampleRings
{
    const float* input = nullptr;
    float* output = nullptr;
    std::uint64_t mask = 0;
};

// One uniformly partitioned overlap-save stage: the response samples from `offset`
// on, cut into partitions of B samples. Once per period of B input samples the
// last 2B inputs are transformed, multiplied with every partition against the
// delay line of earlier input spectra, transformed back, and the B new output
// samples are added to the output ring, offset - B to offset samples after the
// period's end.
//
// The period's work is a list of units (the forward transform, one product per
// partition, the inverse transform) that run on the ticks of the next period, a
// tick being every tickSize samples: each unit at the tick phase given by
// setUnitPhase(), so that large stages spread their work instead of doing it on
// one call. The output is on time as long as offset >= B + (last phase) * tickSize.
class PartitionStage
{
public:
    PartitionStage() = default;
    PartitionStage(const PartitionStage&) = delete;
    PartitionStage& operator=(const PartitionStage&) = delete;

    // Allocates. blockSize is a power of two and a multiple of tickSize;
    // response holds the stage's length samples starting at its offset. Every unit
    // starts at phase 0.
    void init(size_t blockSize, size_t tickSize, size_t offset, const float* response, size_t length);

    size_t blockSize() const noexcept { return static_cast<size_t>(stageBlockSize); }
    size_t offset() const noexcept { return static_cast<size_t>(stageOffset); }
    // Ticks per period: the phases a unit may take are 0 .. periodTicks() - 1.
    size_t periodTicks() const noexcept { return static_cast<size_t>(stageBlockSize / tickSize); }
    size_t unitCount() const noexcept { return unitPhases.size(); }
    // Estimated relative cost of a unit, for spreading the work evenly.
    double unitCost(size_t unit) const noexcept;
    // Phases must not decrease from one unit to the next.
    void setUnitPhase(size_t unit, size_t phase) noexcept { unitPhases[unit] = static_cast<std::uint32_t>(phase); }
    size_t unitPhase(size_t unit) const noexcept { return unitPhases[unit]; }

    // Runs the units due at this tick. now is the convolver's time (samples so far,
    // a multiple of tickSize); the input ring must hold the last 3B samples and the
    // output ring reach offset samples ahead. Allocates nothing.
    void runTick(std::uint64_t now, const SampleRings& rings) noexcept;
    // Forgets every input spectrum and partial result. Allocates nothing.
    void clearHistory() noexcept;

private:
    void forward(std::uint64_t periodEnd, const SampleRings& rings) noexcept;
    void inverse(std::uint64_t periodEnd, const SampleRings& rings) noexcept;

    std::uint64_t stageBlockSize = 0;
    std::uint64_t tickSize = 0;
    std::uint64_t stageOffset = 0;
    std::vector<ComplexBuffer> partitionSpectra;
    std::vector<ComplexBuffer> inputSpectra;  // ring, newest at newestInput
    std::uint64_t newestInput = 0;
    ComplexBuffer accumulated;
    Buffer<float> transformBuffer;
    audiofft::R4Fft fft;
    std::vector<std::uint32_t> unitPhases;  // forward, one per partition, inverse
    std::uint64_t nextUnit = 0;
};

} // namespace fftconvolver
