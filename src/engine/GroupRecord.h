#pragma once

#include "RecordField.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Settings of one group: a fixed 580-byte record, stored as a byte image in
// instrument files and in the host's state chunk.
struct GroupRecord
{
    enum Trigger : int32_t { Always = 0, Channel = 1, Note = 2, Controller = 3, Program = 4, Manual = 5 };
    enum RoundRobinMode : int32_t { Stack = 0, RoundRobin = 1, RandomRobin = 2, TotalRandom = 3 };

    int32_t trigger;
    int32_t triggerChannel;     // 0-based MIDI channel, for Channel
    int32_t keySwitchNote;      // for Note
    int32_t triggerController;  // for Controller
    int32_t controllerLow;
    int32_t controllerHigh;
    int32_t triggerProgram;     // for Program
    int32_t roundRobinMode;
    float attackScale;
    float decayScale;
    float sustainScale;         // adds (scale - 1) * 30 dB to the zones' sustain
    float releaseScale;
    int32_t lowKey;
    int32_t highKey;
    int32_t highVelocity;
    int32_t lowVelocity;
    int32_t releaseTrigger;     // non-zero: zones sound at note-off
    float releaseFadeMs;
    float gainDb;               // at or below -30 the group is silent
    int32_t muted;
    int32_t outputPair;         // 0..15: "Output 1" .. "Output 16"
    float pan;
    int32_t active;
    float tuneSemitones;
    std::array<uint8_t, 484> reserved96;

    static constexpr std::size_t byteSize = 580;

    // The record of a freshly created group.
    static GroupRecord makeNew() noexcept;

    // Output pairs the engine can route a group to.
    static constexpr int32_t outputPairCount = 16;

    // Repairs a record that came from outside (a file or a host's chunk): a value
    // that is not a finite number takes its new value, every value is brought into
    // its range, and an output pair beyond the buses goes to the first, where the
    // engine already sends it. Reserved bytes are kept.
    void sanitize() noexcept;
};

namespace GroupRecordLayout
{
static_assert(isStoredRecord<GroupRecord>);
static_assert(offsetof(GroupRecord, trigger) == 0);
static_assert(offsetof(GroupRecord, triggerChannel) == 4);
static_assert(offsetof(GroupRecord, keySwitchNote) == 8);
static_assert(offsetof(GroupRecord, triggerController) == 12);
static_assert(offsetof(GroupRecord, controllerLow) == 16);
static_assert(offsetof(GroupRecord, controllerHigh) == 20);
static_assert(offsetof(GroupRecord, triggerProgram) == 24);
static_assert(offsetof(GroupRecord, roundRobinMode) == 28);
static_assert(offsetof(GroupRecord, attackScale) == 32);
static_assert(offsetof(GroupRecord, decayScale) == 36);
static_assert(offsetof(GroupRecord, sustainScale) == 40);
static_assert(offsetof(GroupRecord, releaseScale) == 44);
static_assert(offsetof(GroupRecord, lowKey) == 48);
static_assert(offsetof(GroupRecord, highKey) == 52);
static_assert(offsetof(GroupRecord, highVelocity) == 56);
static_assert(offsetof(GroupRecord, lowVelocity) == 60);
static_assert(offsetof(GroupRecord, releaseTrigger) == 64);
static_assert(offsetof(GroupRecord, releaseFadeMs) == 68);
static_assert(offsetof(GroupRecord, gainDb) == 72);
static_assert(offsetof(GroupRecord, muted) == 76);
static_assert(offsetof(GroupRecord, outputPair) == 80);
static_assert(offsetof(GroupRecord, pan) == 84);
static_assert(offsetof(GroupRecord, active) == 88);
static_assert(offsetof(GroupRecord, tuneSemitones) == 92);
static_assert(offsetof(GroupRecord, reserved96) == 96);
} // namespace GroupRecordLayout
