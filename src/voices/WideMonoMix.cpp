#include "voices/WideKernels.h"

#include "voices/WideMonoMix.h"

#include <cstdint>

namespace
{
#if KX17_WIDE_LANES
using Wide = __m256;

// Frames i - 1 .. i + 2 of samples j and j + 4 in the two halves of one register.
KX17_WIDE_INLINE Wide framesOf(const float* a, const float* b) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

KX17_WIDE_INLINE Wide framesOf(const int16_t* a, const int16_t* b) noexcept
{
    // Whole numbers: the frames' scale is in the gains, as in the four-lane loop.
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(both));
}

template <typename Sample, int Kernel>
KX17_WIDE_TARGET int mixOf(const WideLanes::Chunk& c) noexcept
{
    const auto* const* frames = reinterpret_cast<const Sample* const*>(c.frames);
    const Wide gainLeft = _mm256_set1_ps(c.gainLeft), gainRight = _mm256_set1_ps(c.gainRight);
    int k = 0;
    for (; k + 8 <= c.length; k += 8)
    {
        // Lanes 0-3 are samples k .. k + 3, lanes 4-7 samples k + 4 .. k + 7.
        Wide r0 = framesOf(frames[k], frames[k + 4]);
        Wide r1 = framesOf(frames[k + 1], frames[k + 5]);
        Wide r2 = framesOf(frames[k + 2], frames[k + 6]);
        Wide r3 = framesOf(frames[k + 3], frames[k + 7]);
        // Each half transposed: one frame of four samples per register.
        const Wide t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const Wide t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        const Wide ym1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const Wide y0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const Wide y1 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const Wide y2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));

        const Wide fraction = _mm256_loadu_ps(c.fraction + k);
        // A sample on a whole frame reads that frame alone, as the reference does.
        const Wide onFrame = _mm256_cmp_ps(fraction, _mm256_setzero_ps(), _CMP_EQ_OQ);
        Wide value = _mm256_blendv_ps(InterpolationKernels::interpolate<Kernel>(fraction, ym1, y0, y1, y2), y0, onFrame);
        value = _mm256_mul_ps(value, _mm256_loadu_ps(c.levels + k));
        if (c.left != nullptr)
            _mm256_storeu_ps(c.left + k, _mm256_add_ps(_mm256_loadu_ps(c.left + k),
                                                       _mm256_mul_ps(_mm256_mul_ps(value, gainLeft), _mm256_loadu_ps(c.mixLeft + k))));
        if (c.right != nullptr)
            _mm256_storeu_ps(c.right + k, _mm256_add_ps(_mm256_loadu_ps(c.right + k),
                                                        _mm256_mul_ps(_mm256_mul_ps(value, gainRight), _mm256_loadu_ps(c.mixRight + k))));
    }
    return k;
}
#endif
} // namespace

int WideMonoMix::mix(const WideLanes::Chunk& chunk, int kernel, bool sixteenBitFrames) noexcept
{
#if KX17_WIDE_LANES
    return mixByKernel(kernel, sixteenBitFrames,
                       [&]<typename Sample, int Kernel>() { return mixOf<Sample, Kernel>(chunk); });
#else
    (void)chunk, (void)kernel, (void)sixteenBitFrames;
    return 0;
#endif
}
