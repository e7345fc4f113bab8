#pragma once

#include "voices/WideLanes.h"

// Interleaved stereo frames: left and right of four samples side by side in the eight
// lanes. Mixes samples k = 0, 8, 16, ... while eight remain and returns how many it mixed.
namespace WideStereoMix
{
int mix(const WideLanes::Chunk& chunk, int kernel, bool sixteenBitFrames) noexcept;
}
