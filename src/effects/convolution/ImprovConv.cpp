#include "effects/convolution/ImprovConv.h"

#include "effects/convolution/Convolver.h"
#include "effects/convolution/Float4.h"
#include "effects/convolution/StageSchedule.h"

#include <algorithm>

namespace fftconvolver
{

namespace
{

// Two vectors of partial sums: products in vector registers, and two additions
// in flight at a time.
constexpr size_t dotLanes = 8;

float dotProduct(const float* a, const float* b, size_t count) noexcept
{
    Float4 low = {}, high = {};
    for (size_t i = 0; i < count; i += dotLanes)
    {
        low += load4(a + i) * load4(b + i);
        high += load4(a + i + 4) * load4(b + i + 4);
    }
    const Float4 sum = low + high;
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

} // namespace

bool ImprovConv::init(size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength)
{
    reset();
    if (headBlockSize == 0 || tailBlockSize == 0)
        return false;

    const size_t n = Convolver::significantLength(ir, irLength);
    if (n == 0)
        return true;

    const size_t largestBlock = Convolver::nextPowerOfTwo(tailBlockSize);
    tickSize = std::min(Convolver::nextPowerOfTwo(headBlockSize), largestBlock);
    headLength = std::max<size_t>(tickSize, dotLanes);
    headTaps.resize(headLength);
    for (size_t tap = 0; tap < std::min<size_t>(n, tickSize); ++tap)
        headTaps[headLength - 1 - tap] = ir[tap];
    recentInput.resize(2 * headLength);

    // Stage s starts at twice its block size, where stage s - 1 ends; the last
    // stage, at the tail size, takes the rest.
    size_t offset = tickSize;
    size_t blockSize = tickSize;
    size_t ringReach = 0;
    while (offset < n)
    {
        const size_t nextBlockSize = std::min(blockSize * growthFactor, largestBlock);
        const size_t end = nextBlockSize == blockSize ? n : std::min(n, 2 * nextBlockSize);
        auto stage = std::make_unique<PartitionStage>();
        stage->init(blockSize, tickSize, offset, ir + offset, end - offset);
        stages.push_back(std::move(stage));
        // The input ring holds a period's window (2B) for up to a period after its
        // end; the output ring reaches a stage's offset ahead.
        ringReach = std::max({ ringReach, 3 * blockSize, offset });
        offset = end;
        blockSize = nextBlockSize;
    }

    if (!stages.empty())
    {
        const size_t ringSize = Convolver::nextPowerOfTwo(ringReach + tickSize);
        inputRing.resize(ringSize);
        outputRing.resize(ringSize);
        rings = { inputRing.data(), outputRing.data(), ringSize - 1 };
        StageSchedule::spread(stages);
    }
    active = true;
    return true;
}

float ImprovConv::processSample(float x) noexcept
{
    const std::uint64_t position = now & (headLength - 1);
    recentInput[position] = x;
    recentInput[position + headLength] = x;
    float y = dotProduct(recentInput.data() + position + 1, headTaps.data(), headLength);
    if (!stages.empty())
    {
        const std::uint64_t slot = now & rings.mask;
        inputRing[slot] = x;
        y += outputRing[slot];
        outputRing[slot] = 0.0f;
    }
    ++now;
    return y;
}

void ImprovConv::runTick() noexcept
{
    for (const auto& stage : stages)
        stage->runTick(now, rings);
}

void ImprovConv::process(const float* input, float* output, size_t length) noexcept
{
    if (!active)
    {
        std::fill(output, output + length, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < length)
    {
        // Chunks end on ticks, where the stages' scheduled work runs.
        const size_t count = std::min<size_t>(length - done, tickSize - (now & (tickSize - 1)));
        // Each input sample is read before its output is written: they may alias.
        for (size_t k = done; k < done + count; ++k)
            output[k] = processSample(input[k]);
        done += count;
        if ((now & (tickSize - 1)) == 0)
            runTick();
    }
}

void ImprovConv::reset()
{
    active = false;
    tickSize = 0;
    headLength = 0;
    headTaps.resize(0);
    recentInput.resize(0);
    stages.clear();
    inputRing.resize(0);
    outputRing.resize(0);
    rings = {};
    now = 0;
}

void ImprovConv::clearHistory() noexcept
{
    recentInput.clear();
    inputRing.clear();
    outputRing.clear();
    for (const auto& stage : stages)
        stage->clearHistory();
    now = 0;
}

} // namespace fftconvolver
