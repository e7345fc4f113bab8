#pragma once

#include "voices/WideLanes.h"

// Mono frames: eight samples, one in each lane. Mixes samples k = 0, 8, 16, ... while
// eight remain and returns how many it mixed.
namespace WideMonoMix
{
int mix(const WideLanes::Chunk& chunk, int kernel, bool sixteenBitFrames) noexcept;
}
