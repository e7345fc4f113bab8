/*
 * Builds a new group's record and repairs one read from outside, with the new record as the
 * fallback for rejected floats.
 */
#include "GroupRecord.h"

#include "RecordLimits.h"

#include <cstring>

GroupRecord GroupRecord::makeNew() noexcept
{
    GroupRecord record;
    std::memset(&record, 0, sizeof record);
    record.triggerController = 1;
    record.attackScale = 1.0f;
    record.decayScale = 1.0f;
    record.sustainScale = 1.0f;
    record.releaseScale = 1.0f;
    record.highKey = 127;
    record.highVelocity = 127;
    return record;
}

void GroupRecord::sanitize() noexcept
{
    RecordLimits::repair<GroupRecord, float>(*this, makeNew(), RecordLimits::groupFloats);
    // An output pair outside 0..15, for example 16 or -1, is set to 0.
    if (const int32_t pair = loadField(outputPair); pair < 0 || pair >= outputPairCount)
        storeField(outputPair, 0);
}
