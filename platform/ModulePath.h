#pragma once

#include <string>

namespace platform
{
// Full path of the executable or shared library that contains this code: the
// plug-in library when loaded by a host. Empty when it cannot be found.
std::string currentModulePath();
} // namespace platform
