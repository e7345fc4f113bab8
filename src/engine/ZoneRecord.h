#pragma once

#include "RecordField.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Settings of one zone: a fixed 608-byte record, stored as a byte image in
// instrument files.
struct ZoneRecord
{
    enum LoopMode : int32_t { PlayToEnd = 0, OneShot = 1, ForwardLoop = 2 };
    // Bits of flags. A build that knows no flags plays a loop-until-release zone as a
    // forward loop, so the loop mode stays ForwardLoop for it.
    enum Flag : int32_t { LoopUntilRelease = 1 };

    int32_t rootKey;
    int32_t lowKey;
    int32_t highKey;
    int32_t highVelocity;
    int32_t lowVelocity;
    int32_t loopMode;
    uint64_t startFrame;
    uint64_t endFrame;
    uint64_t loopStartFrame;
    uint64_t loopEndFrame;
    float gainDb;
    float pan;
    float attackMs;
    float decayMs;
    float sustainDb;
    float releaseMs;
    float fineTuneCents;
    int32_t fixedPitch;         // non-zero: key tracking off
    int32_t ignoreVelocity;
    int32_t chokeGroup;
    // Silence before the attack; 0 starts the attack at once.
    float delayMs;
    int32_t flags;
    // Full level held this long after the attack, before the decay; 0 decays at once.
    float holdMs;
    std::array<uint8_t, 500> reserved108;

    bool loopsUntilRelease() const noexcept { return (loadField(flags) & LoopUntilRelease) != 0; }

    static constexpr std::size_t byteSize = 608;

    // A zeroed record with the default release; opening a sample fills in its
    // root key, loop and frame bounds.
    static ZoneRecord makeNew() noexcept;

    // Repairs a record read from a file: a value that is not a finite number takes
    // its new value and every value is brought into its range. Frame bounds are the
    // sample's business (they are clamped against it); reserved bytes are kept.
    void sanitize() noexcept;
};

namespace ZoneRecordLayout
{
static_assert(isStoredRecord<ZoneRecord>);
static_assert(offsetof(ZoneRecord, rootKey) == 0);
static_assert(offsetof(ZoneRecord, lowKey) == 4);
static_assert(offsetof(ZoneRecord, highKey) == 8);
static_assert(offsetof(ZoneRecord, highVelocity) == 12);
static_assert(offsetof(ZoneRecord, lowVelocity) == 16);
static_assert(offsetof(ZoneRecord, loopMode) == 20);
static_assert(offsetof(ZoneRecord, startFrame) == 24);
static_assert(offsetof(ZoneRecord, endFrame) == 32);
static_assert(offsetof(ZoneRecord, loopStartFrame) == 40);
static_assert(offsetof(ZoneRecord, loopEndFrame) == 48);
static_assert(offsetof(ZoneRecord, gainDb) == 56);
static_assert(offsetof(ZoneRecord, pan) == 60);
static_assert(offsetof(ZoneRecord, attackMs) == 64);
static_assert(offsetof(ZoneRecord, decayMs) == 68);
static_assert(offsetof(ZoneRecord, sustainDb) == 72);
static_assert(offsetof(ZoneRecord, releaseMs) == 76);
static_assert(offsetof(ZoneRecord, fineTuneCents) == 80);
static_assert(offsetof(ZoneRecord, fixedPitch) == 84);
static_assert(offsetof(ZoneRecord, ignoreVelocity) == 88);
static_assert(offsetof(ZoneRecord, chokeGroup) == 92);
static_assert(offsetof(ZoneRecord, delayMs) == 96);
static_assert(offsetof(ZoneRecord, flags) == 100);
static_assert(offsetof(ZoneRecord, holdMs) == 104);
static_assert(offsetof(ZoneRecord, reserved108) == 108);
} // namespace ZoneRecordLayout
