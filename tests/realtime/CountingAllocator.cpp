/*
 * Replaces the global allocation functions: each new adds one to a shared atomic count while its
 * own thread is watching, then takes memory from malloc, and each delete hands it back to free.
 */
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace countingallocator
{
thread_local bool watching = false;
std::atomic<int> allocationsWhileWatching { 0 };
} // namespace countingallocator

void* operator new(std::size_t size)
{
    if (countingallocator::watching)
        ++countingallocator::allocationsWhileWatching;
    // A zero-byte request asks malloc for one byte, so a successful new never returns null and
    // distinct requests get distinct pointers.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
