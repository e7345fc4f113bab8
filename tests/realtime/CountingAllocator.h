#pragma once

// This executable's global allocation functions count what a thread allocates
// while it is watching. They are defined in their own file, so the compiler never
// inlines them into callers and mistakes their free() for a mismatch with new.

#include <atomic>

namespace countingallocator
{
extern thread_local bool watching;
extern std::atomic<int> allocationsWhileWatching;
} // namespace countingallocator
