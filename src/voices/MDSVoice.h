#pragma once

#include "voices/MVoice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A voice that streams: it plays the zone's in-memory head while the engine's
// worker thread reads the rest of the sample into two ring halves that the voice
// owns, one half refilled while the other plays.
//
// Ring positions 0..N-1 read the head, N..2N-1 half 0, 2N..3N-1 half 1, 3N.. half 0
// again, and so on. A note start asks for both halves; leaving a half asks for it
// to be refilled with the next block.
class MDSVoice : public MVoice
{
public:
    // Both halves hold ringFrames stereo frames, int16 or float, zeroed.
    MDSVoice(int32_t ringFrames, bool sixteenBitSamples);

    bool startNote(MZone* zone, uint8_t key, uint8_t velocity, uint8_t channel) noexcept override;
    void readInterpolated(double ignoredPosition, float& left, float& right) noexcept override;
    void readFrame(int64_t index, float& left, float& right, bool nextHalf) noexcept override;
    void serviceRefill() override;

    int32_t halfFrames() const noexcept { return frames; }
    bool holdsSixteenBit() const noexcept { return sixteenBitHalves; }

private:
    // Outstanding requests, one bit each, published by the audio thread in one store.
    static constexpr uint32_t fillBoth = 1u << 2;
    static uint32_t refillBit(int half) noexcept { return 1u << half; }

    void fillHalf(int half);
    void enterHalf(int half) noexcept;
    // True once the half holds its block; offline, waits for it.
    bool awaitHalf(int half) noexcept;
    void* halfData(int half) noexcept;

    const int32_t frames;
    const bool sixteenBitHalves;
    std::vector<int16_t> int16Halves[2];
    std::vector<float> floatHalves[2];
    double ringPosition = 0.0;
    int32_t currentHalf = -1;

    // Shared with the worker. The lock guards the file position, the zone the worker
    // reads from and the half it fills next; requests and readiness are atomics so
    // that the audio thread never waits for a disk read.
    std::mutex voiceLock;
    uint64_t filePosition = 0;
    MZone* streamZone = nullptr;
    int nextHalfToFill = 0;
    std::atomic<uint32_t> requests { 0 };
    std::atomic<bool> halfReady[2] { false, false };
};
