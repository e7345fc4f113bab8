#include "voices/WideKernels.h"

#include "voices/WideStereoMix.h"

#include <cstdint>

namespace
{
#if KX17_WIDE_LANES
using Wide = __m256;

// Lanes 0-7 of a frame register: left and right of samples a, b, then c, d.
struct Frames
{
    Wide ym1, y0, y1, y2;
};

// Frames i - 1 .. i + 2 of samples a, b, c, d (each pointer at frame i - 1).
KX17_WIDE_INLINE Frames framesOf(const float* a, const float* b, const float* c, const float* d) noexcept
{
    // Each 128-bit half holds two stereo frames of one sample.
    const Wide ac = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(c), 1);
    const Wide bd = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b)), _mm_loadu_ps(d), 1);
    const Wide acLate = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + 4)), _mm_loadu_ps(c + 4), 1);
    const Wide bdLate = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b + 4)), _mm_loadu_ps(d + 4), 1);
    return { _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 2, 3, 2)),
             _mm256_shuffle_ps(acLate, bdLate, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(acLate, bdLate, _MM_SHUFFLE(3, 2, 3, 2)) };
}

// Two 16-bit values in each 32-bit lane, sign-extended in place: whole numbers, the
// frames' scale being in the gains, as in the four-lane loop.
KX17_WIDE_INLINE Wide wholeNumbers(__m256i pairs, bool upper) noexcept
{
    const __m256i doubled = upper ? _mm256_unpackhi_epi16(pairs, pairs) : _mm256_unpacklo_epi16(pairs, pairs);
    return _mm256_cvtepi32_ps(_mm256_srai_epi32(doubled, 16));
}

// The four frames of two samples, one in each half.
KX17_WIDE_INLINE __m256i framesOf(const int16_t* low, const int16_t* high) noexcept
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

KX17_WIDE_INLINE Frames framesOf(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d) noexcept
{
    // A stereo frame is one 32-bit unit: a's four frames and c's in ac, b's and d's in bd.
    const __m256i ac = framesOf(a, c), bd = framesOf(b, d);
    // Frames i - 1 and i of a, b | c, d; then frames i + 1 and i + 2.
    const __m256i early = _mm256_unpacklo_epi32(ac, bd), late = _mm256_unpackhi_epi32(ac, bd);
    return { wholeNumbers(early, false), wholeNumbers(early, true), wholeNumbers(late, false), wholeNumbers(late, true) };
}

// Four per-sample values, each twice: one for each side of its sample.
KX17_WIDE_INLINE Wide perSample(const float* values) noexcept
{
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(values)), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

// Samples at..at + 3 interpolated, levelled and gained: left and right side by side.
template <typename Sample, int Kernel>
KX17_WIDE_INLINE Wide fourSamples(const WideLanes::Chunk& c, const Sample* const* frames, int at, Wide gains) noexcept
{
    const Frames f = framesOf(frames[at], frames[at + 1], frames[at + 2], frames[at + 3]);
    const Wide fraction = perSample(c.fraction + at);
    // A sample on a whole frame reads that frame alone, as the reference does.
    const Wide onFrame = _mm256_cmp_ps(fraction, _mm256_setzero_ps(), _CMP_EQ_OQ);
    Wide value = _mm256_blendv_ps(InterpolationKernels::interpolate<Kernel>(fraction, f.ym1, f.y0, f.y1, f.y2), f.y0, onFrame);
    value = _mm256_mul_ps(value, perSample(c.levels + at));
    return _mm256_mul_ps(value, gains);
}

template <typename Sample, int Kernel>
KX17_WIDE_TARGET int mixOf(const WideLanes::Chunk& c) noexcept
{
    const auto* const* frames = reinterpret_cast<const Sample* const*>(c.frames);
    const Wide gains = _mm256_setr_ps(c.gainLeft, c.gainRight, c.gainLeft, c.gainRight, c.gainLeft, c.gainRight, c.gainLeft, c.gainRight);
    int k = 0;
    for (; k + 8 <= c.length; k += 8)
    {
        const Wide early = fourSamples<Sample, Kernel>(c, frames, k, gains);
        const Wide late = fourSamples<Sample, Kernel>(c, frames, k + 4, gains);
        // Sides apart, samples in order: the 64-bit pairs (k, k + 1), (k + 4, k + 5) |
        // (k + 2, k + 3), (k + 6, k + 7) put back in sequence.
        if (c.left != nullptr)
        {
            const Wide left = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(early, late, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
            _mm256_storeu_ps(c.left + k, _mm256_add_ps(_mm256_loadu_ps(c.left + k), _mm256_mul_ps(left, _mm256_loadu_ps(c.mixLeft + k))));
        }
        if (c.right != nullptr)
        {
            const Wide right = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(early, late, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
            _mm256_storeu_ps(c.right + k, _mm256_add_ps(_mm256_loadu_ps(c.right + k), _mm256_mul_ps(right, _mm256_loadu_ps(c.mixRight + k))));
        }
    }
    return k;
}
#endif
} // namespace

int WideStereoMix::mix(const WideLanes::Chunk& chunk, int kernel, bool sixteenBitFrames) noexcept
{
#if KX17_WIDE_LANES
    return mixByKernel(kernel, sixteenBitFrames,
                       [&]<typename Sample, int Kernel>() { return mixOf<Sample, Kernel>(chunk); });
#else
    (void)chunk, (void)kernel, (void)sixteenBitFrames;
    return 0;
#endif
}
