#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

// What a voice reads of the engine that plays it. The engine owns one and hands it
// to every voice it builds; the voices never reach the engine itself.
struct VoiceContext
{
    const InstrumentSettings* settings = nullptr;
    float sampleRate = 44100.0f;
    // The key of the last note started: a legato note glides from it.
    int lastNoteKey = 60;
    // The engine's pitch-bend ratio and LFO output at the sample being rendered (while
    // events are dispatched, at the sample before), and whether the bend moved there.
    float pitchBend = 1.0f;
    float lfoValue = 0.0f;
    bool pitchMoving = false;
    // Offline, a streaming voice waits for a late refill; in real time it counts it.
    const std::atomic<bool>* nonRealtime = nullptr;
    std::atomic<uint64_t>* lateRefills = nullptr;
    // Wakes the thread that refills streaming voices. Never blocks.
    void (*requestRefill)() noexcept = nullptr;

    bool isNonRealtime() const noexcept { return nonRealtime != nullptr && nonRealtime->load(std::memory_order_relaxed); }
    void countLateRefill() const noexcept
    {
        if (lateRefills != nullptr)
            lateRefills->fetch_add(1, std::memory_order_relaxed);
    }
};

// A stretch of samples with no event inside: the engine's per-sample values over it,
// and where the voices mix. Index 0 is the stretch's first sample.
struct VoiceRun
{
    static constexpr int maximumLength = 256;

    int length = 0;
    // The output channels from the stretch's first sample (those that output pairs
    // reach), and how many the block has.
    float* channels[2 * GroupRecord::outputPairCount] {};
    int numChannels = 0;

    std::array<float, maximumLength> pitchBend {};
    std::array<float, maximumLength> lfoValue {};
    // The LFO's pitch ratio when it modulates pitch, else 1.
    std::array<float, maximumLength> lfoPitch {};
    std::array<uint8_t, maximumLength> pitchMoving {};
    // Master gain and pan, applied as a voice mixes in.
    std::array<float, maximumLength> mixLeft {};
    std::array<float, maximumLength> mixRight {};

    // Over the stretch: whether the pitch moves at any sample, and the largest ratios.
    bool anyPitchMoving = false;
    float largestBend = 1.0f;
    float largestLfoPitch = 1.0f;

    // The per-sample values at sample n become the context's current ones.
    void enter(VoiceContext& context, int n) const noexcept
    {
        const auto at = static_cast<std::size_t>(n);
        context.pitchBend = pitchBend[at];
        context.lfoValue = lfoValue[at];
        context.pitchMoving = pitchMoving[at] != 0;
    }
};
