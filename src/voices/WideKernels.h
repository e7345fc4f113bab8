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
