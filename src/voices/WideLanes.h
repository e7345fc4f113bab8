#pragma once

#include <cstdint>

// The kernel loops' second pass eight lanes at a time, on processors with 256-bit
// lanes (chosen at run time; the x86-64 baseline's four-lane loops stay the default).
// Each lane goes through the four-lane loops' operations in their order, so both
// give the same samples.
namespace WideLanes
{
// Whether the processor has the lanes and they are allowed (tests compare both paths).
bool available() noexcept;
void allow(bool wide) noexcept;

// One chunk of a kernel loop's stretch: frame i - 1 of each sample at frames[k], its
// fraction, envelope level and the master mix; a side whose out is null is not mixed.
// Gains are steady over the chunk (16-bit frames: their scale included).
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

// A stretch's first pass when its positions start + j * step are exact sums below
// 2^31: for j < length, the address of frame i - 1 (origin + (i << frameShift), i the
// position's whole frame) and the position's fraction, four at a time. Fills up to
// length rounded up to four entries.
void fillPositions(double start, double step, int length, std::uintptr_t origin, int frameShift, const void** frames,
                   float* fraction) noexcept;
} // namespace WideLanes
