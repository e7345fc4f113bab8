/*
 * Runs one overlap-save stage in slices, one call per tick. init() builds the partition spectra
 * and a ring of input spectra with one slot per partition. In each period, runTick() first runs
 * forward(), which transforms the last 2B inputs into the newest slot. It then runs one product
 * per partition into accumulated, and finally inverse(), which adds the non-wrapping half to the
 * shared output ring. Phases that do not decrease keep that order.
 */
#include "effects/convolution/PartitionStage.h"

#include "effects/convolution/ResponsePartitions.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{

namespace
{

// Relative costs for spreading the work, from timings of R4Fft and of the
// per-bin product on x86-64: a transform of N points costs about N log2 N of
// these units, a product about this many per bin.
constexpr double productCostPerBin = 2.0;

double transformCost(double points)
{
    // With 512 points (a block of 256): 512 * 9 = 4608 units.
    return points * std::log2(points);
}

} // namespace

void PartitionStage::init(size_t newBlockSize, size_t newTickSize, size_t newOffset, const float* response,
                          size_t length)
{
    stageBlockSize = newBlockSize;
    tickSize = newTickSize;
    stageOffset = newOffset;
    const size_t transformSize = 2 * newBlockSize;
    const size_t bins = newBlockSize + 1;

    fft.init(transformSize);
    transformBuffer.resize(transformSize);
    partitionSpectra = responsePartitions(fft, transformBuffer, response, length, newBlockSize);
    const size_t partitions = partitionSpectra.size();
    inputSpectra.clear();
    inputSpectra.reserve(partitions);
    for (size_t p = 0; p < partitions; ++p)
        inputSpectra.emplace_back(bins);
    accumulated.resize(bins);
    // The units are the forward transform, one product per partition and the inverse; all of them
    // run at phase 0 until the schedule sets their phases.
    unitPhases.assign(partitions + 2, 0);
    clearHistory();
}

double PartitionStage::unitCost(size_t unit) const noexcept
{
    const bool transform = unit == 0 || unit + 1 == unitPhases.size();
    return transform ? transformCost(2.0 * static_cast<double>(stageBlockSize))
                     : productCostPerBin * static_cast<double>(stageBlockSize + 1);
}

void PartitionStage::runTick(std::uint64_t now, const SampleRings& rings) noexcept
{
    const std::uint64_t phase = (now / tickSize) % periodTicks();
    if (phase == 0)
        nextUnit = 0;
    // This is when the current period began, which is the end of the period whose work runs now:
    // with B = 256, tickSize = 64 and now = 320, phase is 1 and periodEnd is 256.
    const std::uint64_t periodEnd = now - phase * tickSize;
    const size_t partitions = partitionSpectra.size();

    while (nextUnit < unitPhases.size() && unitPhases[nextUnit] == phase)
    {
        // Partition p pairs with the input spectrum p periods older than the newest, because
        // forward() steps newestInput backward.
        const size_t unit = static_cast<size_t>(nextUnit++);
        if (unit == 0)
            forward(periodEnd, rings);
        else if (unit == partitions + 1)
            inverse(periodEnd, rings);
        else
            multiplyAccumulate(accumulated, partitionSpectra[unit - 1],
                               inputSpectra[(newestInput + unit - 1) % partitions]);
    }
}

void PartitionStage::forward(std::uint64_t periodEnd, const SampleRings& rings) noexcept
{
    // Times before the first input wrap around the ring to entries never written: zeros.
    const std::uint64_t windowStart = periodEnd - 2 * stageBlockSize;
    float* transform = transformBuffer.data();
    for (std::uint64_t i = 0; i < 2 * stageBlockSize; ++i)
        transform[i] = rings.input[(windowStart + i) & rings.mask];

    // Stepping back overwrites the oldest spectrum, which no partition needs once the newest one
    // takes its place.
    newestInput = newestInput > 0 ? newestInput - 1 : inputSpectra.size() - 1;
    ComplexBuffer& newest = inputSpectra[newestInput];
    fft.fft(transform, newest.re.data(), newest.im.data());
    // Clearing here restarts this period's sum before any product adds to it.
    accumulated.clear();
}

void PartitionStage::inverse(std::uint64_t periodEnd, const SampleRings& rings) noexcept
{
    float* transform = transformBuffer.data();
    fft.ifft(transform, accumulated.re.data(), accumulated.im.data());

    const std::uint64_t firstTime = periodEnd + stageOffset - stageBlockSize;
    // Only the second half is free of circular wrap; with B = 256, offset 512 and periodEnd 1024,
    // these samples land at times 1280 to 1535.
    for (std::uint64_t i = 0; i < stageBlockSize; ++i)
        rings.output[(firstTime + i) & rings.mask] += transform[stageBlockSize + i];
}

void PartitionStage::clearHistory() noexcept
{
    for (auto& spectrum : inputSpectra)
        spectrum.clear();
    accumulated.clear();
    transformBuffer.clear();
    newestInput = 0;
    nextUnit = 0;
}

} // namespace fftconvolver
