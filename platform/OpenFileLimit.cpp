/*
 * Raises the soft limit on open descriptors toward minimum, capped at the hard limit, and reports
 * the soft limit afterwards.
 */
#include "OpenFileLimit.h"

#include <sys/resource.h>

namespace platform
{
long raiseOpenFileLimit(long minimum)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;

    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(minimum))
    {
        rlimit raised = limit;
        raised.rlim_cur = static_cast<rlim_t>(minimum);
        if (limit.rlim_max != RLIM_INFINITY && raised.rlim_cur > limit.rlim_max)
            raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited soft limit is reported as minimum; a refused raise reports the unchanged limit.
    return limit.rlim_cur == RLIM_INFINITY ? minimum : static_cast<long>(limit.rlim_cur);
}
} // namespace platform
