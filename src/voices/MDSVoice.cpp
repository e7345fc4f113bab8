#include "voices/MDSVoice.h"

MDSVoice::MDSVoice(int32_t ringFrames, bool sixteenBitSamples)
    : frames(ringFrames), sixteenBitHalves(sixteenBitSamples)
{
    const std::size_t samples = static_cast<std::size_t>(ringFrames) * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (sixteenBitSamples)
            int16Halves[half].assign(samples, 0);
        else
            floatHalves[half].assign(samples, 0.0f);
    }
}
