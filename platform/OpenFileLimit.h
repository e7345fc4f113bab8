#pragma once

namespace platform
{
// Loads and streaming open sample files, in as many instances as a host runs. Raises the
// process's limit of open files to at least `minimum` where the system allows and
// returns the limit in force afterwards (0 if it cannot be read).
long raiseOpenFileLimit(long minimum);
} // namespace platform
