#include "GroupRecord.h"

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
