#pragma once

#include <cstdint>

// The mono kernel loop's second pass eight samples at a time, on processors with
// 256-bit lanes (chosen at run time; the x86-64 baseline's four-lane loop stays the
// default). Each lane goes through the four-lane loop's operations in its order, so
// both give the same samples.
namespace WideMonoMix
{
// Whether the processor has the lanes and they are allowed (tests compare both paths).
bool available() noexcept;
void allow(bool wide) noexcept;

// Samples k = 0, 8, 16, ... while eight remain: frame i - 1 of each sample at frames[k],
// its fraction, envelope level and the master mix; a side whose out is null is not
// mixed. Gains are steady over the chunk (16-bit frames: their scale included).
// Returns how many samples it mixed.
struct Chunk
{
    const void* const* frames;
    const float* fraction;
    const float* levels;
    int length;
    float* left;
    float* right;
    const float* mixLeft;
    const float* mixRight;
    float gainLeft;
    float gainRight;
};
int mix(const Chunk& chunk, int kernel, bool sixteenBitFrames) noexcept;
} // namespace WideMonoMix
