#pragma once

#include <chrono>

namespace platform
{
// Milliseconds of a steady clock (never jumps with the wall clock).
inline double steadyMilliseconds() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
} // namespace platform
