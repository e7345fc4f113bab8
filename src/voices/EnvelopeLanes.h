#pragma once

#include "voices/VoiceContext.h"

// Steps the envelopes of several voices side by side over a run, one voice in each
// vector lane. A voice's envelope is a chain: each sample's level needs the one
// before, so one voice alone waits on that chain every sample; lanes of different
// voices run at once. Every stage steps as next = level + (target - level) * rate,
// which is the voice's own formula, operation for operation, so each lane's levels
// equal those the voice would compute.
class EnvelopeLanes
{
public:
    // One voice's envelope at the start of the run, and where its levels go.
    struct Lane
    {
        float level = 0.0f;
        float target = 0.0f;
        float rate = 0.0f;
        // An attack that crosses 1 holds there and goes on with these.
        bool attacking = false;
        float decayTarget = 0.0f;
        float decayRate = 0.0f;
        // Out: the level after each sample of the run, and the sample at which the
        // attack ended (-1 when it did not).
        float* levels = nullptr;
        int* attackEnd = nullptr;
    };

    static constexpr int width = 8;

    explicit EnvelopeLanes(int runLength) noexcept : length(runLength) {}
    int runLength() const noexcept { return length; }

    // Steps the waiting lanes whenever all are taken, and the rest at flush.
    void add(const Lane& lane) noexcept;
    void flush() noexcept;

private:
    int length;
    int waiting = 0;
    Lane lanes[width];
};
