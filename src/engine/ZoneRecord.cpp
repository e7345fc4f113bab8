/*
 * Makes zeroed zone records with a 100 ms release, and repairs read records field by field against
 * such a new record.
 */
#include "ZoneRecord.h"

#include "RecordLimits.h"

#include <cstring>

ZoneRecord ZoneRecord::makeNew() noexcept
{
    ZoneRecord record;
    std::memset(&record, 0, sizeof record);
    record.releaseMs = 100.0f;
    return record;
}

void ZoneRecord::sanitize() noexcept
{
    // Fields that need repair fall back to these defaults.
    const ZoneRecord fresh = makeNew();
    RecordLimits::repair<ZoneRecord, float>(*this, fresh, RecordLimits::zoneFloats);
    RecordLimits::repair<ZoneRecord, int32_t>(*this, fresh, RecordLimits::zoneIntegers);
}
