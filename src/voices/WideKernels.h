#pragma once

// For the wide mixes' files alone: the kernels' templates built for 256-bit lanes, so
// that they inline into the wide loops with their vectors in registers. Included before
// anything else includes the kernels in that file (what the kernels' header includes
// is included first, for the baseline).
#include "engine/InstrumentSettings.h"

#if defined(__x86_64__) && defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#include "voices/InterpolationKernels.h"
#pragma clang attribute pop
#elif defined(__x86_64__) && defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#include "voices/InterpolationKernels.h"
#pragma GCC pop_options
#else
#include "voices/InterpolationKernels.h"
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX17_WIDE_LANES 1
#define KX17_WIDE_TARGET __attribute__((target("avx2")))
// For the loops' helpers, which the compilers' size limits would otherwise leave as calls.
#define KX17_WIDE_INLINE __attribute__((target("avx2"), always_inline)) inline
#else
#define KX17_WIDE_LANES 0
#define KX17_WIDE_TARGET
#define KX17_WIDE_INLINE inline
#endif

#if KX17_WIDE_LANES
// Runs mixOf.operator()<Sample, Kernel>() for a kernel id and frame format, the one
// table both wide mixes dispatch through; 0 (nothing mixed) for an id outside it.
template <typename MixOf>
int mixByKernel(int kernel, bool sixteenBitFrames, const MixOf& mixOf) noexcept
{
    switch (kernel * 2 + (sixteenBitFrames ? 1 : 0))
    {
        case 0: return mixOf.template operator()<float, InstrumentSettings::Linear>();
        case 1: return mixOf.template operator()<int16_t, InstrumentSettings::Linear>();
        case 2: return mixOf.template operator()<float, InstrumentSettings::Hermite>();
        case 3: return mixOf.template operator()<int16_t, InstrumentSettings::Hermite>();
        case 4: return mixOf.template operator()<float, InstrumentSettings::Optimal>();
        case 5: return mixOf.template operator()<int16_t, InstrumentSettings::Optimal>();
        default: return 0;
    }
}
#endif
