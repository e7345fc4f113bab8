#pragma once

namespace platform
{
// Sample files stay open while an instrument plays, one stream per zone. Raises the
// process's limit of open files to at least `minimum` where the system allows and
// returns the limit in force afterwards (0 if it cannot be read).
long raiseOpenFileLimit(long minimum);
} // namespace platform
