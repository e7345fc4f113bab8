#include "ZoneRecord.h"

#include <cstring>

ZoneRecord ZoneRecord::makeNew() noexcept
{
    ZoneRecord record;
    std::memset(&record, 0, sizeof record);
    record.releaseMs = 100.0f;
    return record;
}
