/*
 * Asks the dynamic loader which loaded file contains this function's address and returns its name.
 */
#include "ModulePath.h"

#include <dlfcn.h>

namespace platform
{
std::string currentModulePath()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void*>(&currentModulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}
} // namespace platform
