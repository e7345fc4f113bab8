#pragma once

#include "voices/MVoice.h"

#include <cstdint>
#include <mutex>
#include <vector>

// A voice that streams: it plays the zone's in-memory head while the engine's
// worker thread reads the rest of the sample into two ring halves that the voice
// owns, one half refilled while the other plays.
class MDSVoice : public MVoice
{
public:
    // Both halves hold ringFrames stereo frames, int16 or float, zeroed.
    MDSVoice(int32_t ringFrames, bool sixteenBitSamples);

    int32_t halfFrames() const noexcept { return frames; }
    bool holdsSixteenBit() const noexcept { return sixteenBitHalves; }

private:
    int32_t frames;
    bool sixteenBitHalves;
    std::vector<int16_t> int16Halves[2];
    std::vector<float> floatHalves[2];
    double ringPosition = 0.0;
    uint64_t filePosition = 0;
    int32_t currentHalf = -1;
    int32_t refillCount = 0;
    int32_t refillHalf = -1;
    std::mutex voiceLock;
};
