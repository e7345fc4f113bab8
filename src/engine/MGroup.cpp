#include "MGroup.h"

#include <utility>

MGroup::MGroup(std::string groupName)
    : record(GroupRecord::makeNew()), name(std::move(groupName))
{
}
