#include "voices/WideLanes.h"

#include <atomic>

namespace
{
#if defined(__x86_64__) && defined(__GNUC__)
bool processorHasWideLanes() noexcept
{
    // Called before main by the initialiser below: the processor model is read first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const bool hasWideLanes = processorHasWideLanes();
#else
constexpr bool hasWideLanes = false;
#endif
std::atomic<bool> allowed { true };
} // namespace

bool WideLanes::available() noexcept
{
    return hasWideLanes && allowed.load(std::memory_order_relaxed);
}

void WideLanes::allow(bool wide) noexcept
{
    allowed.store(wide, std::memory_order_relaxed);
}
