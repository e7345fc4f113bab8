#include "engine/MRandom.h"

#include <atomic>

namespace MRandom
{
namespace
{
std::atomic<uint64_t> state { 0x9E3779B97F4A7C15ull };
}

void seed(uint32_t value) noexcept
{
    state.store(0x9E3779B97F4A7C15ull ^ value, std::memory_order_relaxed);
}

int32_t next() noexcept
{
    // splitmix64 on an atomically advanced counter: every caller gets its own draw.
    uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<int32_t>(z >> 33);
}
} // namespace MRandom
