#pragma once

#include "effects/convolution/PartitionStage.h"

#include <memory>
#include <vector>

namespace fftconvolver
{

// Chooses the tick phase of every stage's units so that the work per tick is as
// even as the units allow: the largest stages' transforms, which cannot be split,
// are placed first, and each stage's units go in order into its period's ticks
// with the least load, counting every stage's repeats over the longest period.
class StageSchedule
{
public:
    static void spread(const std::vector<std::unique_ptr<PartitionStage>>& stages);
};

} // namespace fftconvolver
