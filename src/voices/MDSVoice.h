#pragma once

#include "voices/MVoice.h"

#include <atomic>
#include <cstdint>
#include <vector>

// A voice that streams: it plays the zone's in-memory head while the engine's
// worker thread reads the rest of the sample into two ring halves that the voice
// owns, one half refilled while the other plays.
//
// Ring positions 0..N-1 read the head, N..2N-1 half 0, 2N..3N-1 half 1, 3N.. half 0
// again, and so on. A note start asks for both halves; leaving a half asks for it
// to be refilled with the next block.
//
// A note let go of a loop-until-release zone plays the ring on to where its stream
// next wraps to the loop start. There the ring starts again as at a note start, on
// the zone's release tail (from the loop end) instead of its head, with blocks read
// straight on from behind the tail.
class MDSVoice : public MVoice
{
public:
    // Both halves hold ringFrames stereo frames, int16 or float, zeroed.
    MDSVoice(VoiceContext& context, int32_t ringFrames, bool sixteenBitSamples);

    bool startNote(MZone* zone, uint8_t key, uint8_t velocity, uint8_t channel) noexcept override;
    void readInterpolated(double ignoredPosition, float& left, float& right) noexcept override;
    void readFrame(int64_t index, float& left, float& right, bool nextHalf) noexcept override;
    void serviceRefill() override;

    int32_t halfFrames() const noexcept { return frames; }
    bool holdsSixteenBit() const noexcept { return sixteenBitHalves; }

protected:
    int renderStretch(const VoiceRun& run, int from, int count) noexcept override;

private:
    // Each half's state is one word: the note start it belongs to (generation) and its
    // phase. Only the audio thread starts notes and leaves halves; only the worker
    // fills them. A half is read only while it is ready for the current start, so a
    // block is never read while it is written, and a late or restarted fill is never
    // taken for the current one.
    enum Phase : uint32_t
    {
        wanted = 0,        // waits for the worker
        filling = 1,       // the worker writes it
        fillingStale = 2,  // the worker writes it, but the voice has already left it
        ready = 3          // holds its block; only the audio thread reads it
    };
    static constexpr uint32_t phaseBits = 2;
    static uint32_t halfState(uint32_t generation, Phase phase) noexcept { return (generation << phaseBits) | phase; }

    // Publishes a new start of the ring: its zone and first block; the worker fills
    // both halves from there.
    void restartStream(MZone* streamedZone, uint64_t firstBlock, bool readStraightOn) noexcept;
    // A note let go of a loop-until-release zone: where the ring leaves the loop.
    void planReleaseTail() noexcept;
    void enterReleaseTail() noexcept;
    // The frame at ring position index near the tail's start: from the ring before it,
    // from the tail from it on.
    void splicedFrame(int64_t index, float& left, float& right) noexcept;
    bool fillNextHalf(uint32_t generation);
    void leaveHalf(int half) noexcept;
    bool isReady(int half) const noexcept;
    // True once the half holds its block; offline, waits for it.
    bool awaitHalf(int half) noexcept;
    void* halfData(int half) noexcept;

    const int32_t frames;
    const bool sixteenBitHalves;
    std::vector<int16_t> int16Halves[2];
    std::vector<float> floatHalves[2];

    // Audio thread only.
    double ringPosition = 0.0;
    int32_t currentHalf = -1;
    uint32_t startGeneration = 0;
    bool offlineWaitSpent = false;
    // The ring position at which the release tail begins, or negative while none is
    // planned; and whether the ring's first segment is the tail rather than the head.
    double tailAt = -1.0;
    bool playingTail = false;

    // Published by the audio thread for each start: the worker takes zone and first
    // block position together, and checks the generation again after reading them.
    std::atomic<uint32_t> publishedGeneration { 0 };
    std::atomic<MZone*> publishedZone { nullptr };
    std::atomic<uint64_t> publishedPosition { 0 };
    std::atomic<bool> publishedStraightOn { false };
    std::atomic<uint32_t> halfStates[2] { halfState(0, ready), halfState(0, ready) };

    // Worker only.
    uint32_t fillGeneration = 0;
    MZone* streamZone = nullptr;
    uint64_t filePosition = 0;
    bool straightOn = false;
    int nextHalfToFill = 0;
};
