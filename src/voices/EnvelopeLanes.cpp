/*
 * Advances a batch of up to eight voice envelopes over one run of samples. At each sample, level
 * moves the fraction rate of its distance toward target. An attacking lane that passes 1.0 is held
 * at 1.0 and switched to its decay target and rate, and the sample index where that happened goes
 * to attackEnd, which is otherwise -1. add queues lanes and flushes once eight are waiting. With
 * SSE2 the batch runs as two groups of four lanes; otherwise a scalar loop computes the same step.
 */
#include "voices/EnvelopeLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace
{
using Lanes = __m128;
// Four float lanes fill one SSE register; a batch of eight lanes is two such groups.
constexpr int group = 4;

inline Lanes select(Lanes mask, Lanes whenSet, Lanes otherwise) noexcept
{
    // Bitwise blend: each lane takes whenSet where the mask lane is all ones and otherwise where
    // it is zero.
    return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

// Four lanes of one group: the voices' state in the lanes, levels out per voice.
struct Group
{
    Lanes level, target, rate, decayTarget, decayRate, attacking;
    float* levels[group];
    int* attackEnd[group];

    void load(const EnvelopeLanes::Lane* lanes, int count, float* scratch, int* scratchEnd) noexcept
    {
        alignas(16) float values[5][group] {};
        alignas(16) uint32_t attack[group] {};
        for (int k = 0; k < group; ++k)
        {
            // Lanes past count get zeros and send their output to the shared scratch buffer, so a
            // partial batch runs the same code; count is zero or negative for a second group with
            // no lanes.
            const bool used = k < count;
            // lanes[0] stands in for unused slots, so nothing past the queued lanes is read.
            const EnvelopeLanes::Lane& lane = lanes[used ? k : 0];
            values[0][k] = used ? lane.level : 0.0f;
            values[1][k] = used ? lane.target : 0.0f;
            values[2][k] = used ? lane.rate : 0.0f;
            values[3][k] = used ? lane.decayTarget : 0.0f;
            values[4][k] = used ? lane.decayRate : 0.0f;
            // The attacking flag becomes an all-ones or all-zero mask for select and movemask.
            attack[k] = used && lane.attacking ? ~0u : 0u;
            levels[k] = used ? lane.levels : scratch;
            // Each attackEnd starts at -1 and keeps it if its lane never passes 1.0 in this run.
            attackEnd[k] = used ? lane.attackEnd : scratchEnd;
            *attackEnd[k] = -1;
        }
        level = _mm_load_ps(values[0]);
        target = _mm_load_ps(values[1]);
        rate = _mm_load_ps(values[2]);
        decayTarget = _mm_load_ps(values[3]);
        decayRate = _mm_load_ps(values[4]);
        attacking = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(attack)));
    }

    Lanes step(int n) noexcept
    {
        Lanes next = _mm_add_ps(level, _mm_mul_ps(_mm_sub_ps(target, level), rate));
        const Lanes over = _mm_and_ps(attacking, _mm_cmpgt_ps(next, _mm_set1_ps(1.0f)));
        // movemask gives one bit per lane, so the switch to decay is only computed on samples
        // where some lane crossed.
        if (const int crossed = _mm_movemask_ps(over); crossed != 0)
        {
            next = select(over, _mm_set1_ps(1.0f), next);
            target = select(over, decayTarget, target);
            rate = select(over, decayRate, rate);
            attacking = _mm_andnot_ps(over, attacking);
            for (int k = 0; k < group; ++k)
                if ((crossed >> k) & 1)
                    *attackEnd[k] = n;
        }
        level = next;
        return next;
    }

    // Four samples of the four lanes, one row per sample, go to each voice's levels.
    void store(int n, Lanes s0, Lanes s1, Lanes s2, Lanes s3) noexcept
    {
        // Before the transpose each register holds one sample of four voices; after it, each holds
        // four consecutive samples of one voice, stored unaligned from sample n.
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        _mm_storeu_ps(levels[0] + n, s0);
        _mm_storeu_ps(levels[1] + n, s1);
        _mm_storeu_ps(levels[2] + n, s2);
        _mm_storeu_ps(levels[3] + n, s3);
    }
};
} // namespace

#endif

void EnvelopeLanes::add(const Lane& lane) noexcept
{
    // A batch of fewer than eight lanes is computed only when flush is called.
    lanes[waiting++] = lane;
    if (waiting == width)
        flush();
}

void EnvelopeLanes::flush() noexcept
{
    // The batch is exactly two groups of four, and a run of maximum length splits into whole steps
    // of four samples.
    static_assert(width == 2 * group && VoiceRun::maximumLength % group == 0);
    if (waiting == 0)
        return;
#if defined(__SSE2__)
    // Lanes without a voice write here; the run's last four samples fit either way.
    alignas(16) float scratch[VoiceRun::maximumLength] {};
    int scratchEnd = -1;
    Group a {}, b {};
    a.load(lanes, waiting, scratch, &scratchEnd);
    b.load(lanes + group, waiting - group, scratch, &scratchEnd);
    // Two groups in one loop: their chains run side by side.
    for (int n = 0; n < length; n += group)
    {
        // Each pass computes four samples for both groups; the groups share no state, so their
        // step chains do not wait on each other.
        const Lanes a0 = a.step(n), b0 = b.step(n);
        const Lanes a1 = a.step(n + 1), b1 = b.step(n + 1);
        const Lanes a2 = a.step(n + 2), b2 = b.step(n + 2);
        const Lanes a3 = a.step(n + 3), b3 = b.step(n + 3);
        a.store(n, a0, a1, a2, a3);
        b.store(n, b0, b1, b2, b3);
    }
#else
    // Without SSE2 each lane runs alone with the same step and the same switch to decay.
    for (int k = 0; k < waiting; ++k)
    {
        Lane& lane = lanes[k];
        *lane.attackEnd = -1;
        for (int n = 0; n < length; ++n)
        {
            float next = lane.level + (lane.target - lane.level) * lane.rate;
            if (lane.attacking && next > 1.0f)
            {
                next = 1.0f;
                lane.target = lane.decayTarget;
                lane.rate = lane.decayRate;
                lane.attacking = false;
                *lane.attackEnd = n;
            }
            lane.levels[n] = lane.level = next;
        }
    }
#endif
    // The queue is emptied; results reach callers only through each lane's levels and attackEnd.
    waiting = 0;
}
