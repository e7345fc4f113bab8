/*
 * Reports whether the AVX2 path may run. The processor check runs once before main, and only in
 * x86-64 GCC-style builds; elsewhere the answer is fixed at false. A relaxed atomic switch, on by
 * default, can also turn the path off. fillPositions, which has a body only when KX17_WIDE_LANES
 * is set, writes frame addresses and fractions four positions per pass.
 */
#include "voices/WideKernels.h"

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

#if KX17_WIDE_LANES
KX17_WIDE_TARGET void WideLanes::fillPositions(double start, double step, int length, std::uintptr_t origin, int frameShift,
                                               const void** frames, float* fraction) noexcept
{
    // Exact sums: any order of adding the steps gives the same positions.
    __m256d at = _mm256_setr_pd(start, start + step, start + 2.0 * step, start + 3.0 * step);
    const __m256d fourSteps = _mm256_set1_pd(4.0 * step);
    const __m256i base = _mm256_set1_epi64x(static_cast<long long>(origin));
    const __m128i shift = _mm_cvtsi32_si128(frameShift);
    // There is no tail loop, so a length of 5 runs two passes and writes eight entries.
    for (int j = 0; j < length; j += 4)
    {
        // This truncates rather than rounds: 5.75 gives frame 5 and fraction 0.75, and positions
        // below 2^31 keep the 32-bit result whole.
        const __m128i whole = _mm256_cvttpd_epi32(at);
        _mm_storeu_ps(fraction + j, _mm256_cvtpd_ps(_mm256_sub_pd(at, _mm256_cvtepi32_pd(whole))));
        const __m256i address = _mm256_add_epi64(base, _mm256_sll_epi64(_mm256_cvtepi32_epi64(whole), shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frames + j), address);
        at = _mm256_add_pd(at, fourSteps);
    }
}
#else
void WideLanes::fillPositions(double, double, int, std::uintptr_t, int, const void**, float*) noexcept {}
#endif
