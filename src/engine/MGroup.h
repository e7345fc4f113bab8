#pragma once

#include "GroupRecord.h"

#include <string>

// A group of zones with its stored settings. The record comes first so that it is
// read and written as one block.
class MGroup
{
public:
    explicit MGroup(std::string groupName);

    GroupRecord record;
    std::string name;
};
