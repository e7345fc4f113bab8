#include "voices/MVoice.h"

#include "samples/MSoundFile.h"
#include "samples/MZone.h"
#include "voices/InterpolationKernels.h"
#include "voices/SharedTables.h"
#include "voices/VelocityCurves.h"
#include "voices/WideMonoMix.h"
#include "voices/WideStereoMix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

// SSE2 is part of the x86-64 baseline.
#if defined(__SSE2__)
#include <emmintrin.h>
#define KX17_STEREO_LANES 1
#else
#define KX17_STEREO_LANES 0
#endif

namespace
{
// A fast release fades from full level in about 44 samples.
constexpr float fastReleaseRate = 0.02242f;
// The attack aims above 1 and the release below 0 so that each ends, on crossing,
// after about one time constant.
constexpr float attackTarget = 1.5873016f;
constexpr float releaseFloor = 0.5873016f;
constexpr double gainSlewStep = static_cast<double>(0.01f);

float velocityGainFor(const InstrumentSettings& settings, int velocity) noexcept
{
    const float curve = velocityCurveValue(loadField(settings.velocityCurve), velocity);
    const int floorDb = loadField(settings.velocityFloorDb);
    const int rangeDb = loadField(settings.velocityRangeDb);
    return decibelGain(curve * static_cast<float>(std::abs(rangeDb + floorDb)) + static_cast<float>(floorDb));
}

double slewToward(double gain, double target) noexcept
{
    if (std::fabs(gain - target) < gainSlewStep)
        return target;
    return target > gain ? gain + gainSlewStep : gain - gainSlewStep;
}
} // namespace

bool MVoice::startNote(MZone* newZone, uint8_t key, uint8_t velocity, uint8_t noteChannel) noexcept
{
    if (newZone == nullptr)
        return false;
    if (pending)
    {
        pendingChannel = noteChannel;
        pendingZone = newZone;
        pendingNote = key;
        pendingVelocity = velocity;
        return false;
    }

    const InstrumentSettings& settings = *context.settings;
    lastFrameLeft = lastFrameRight = 0.0f;
    runLevelsValid = false;

    const bool wasActive = active;
    if (!wasActive)
    {
        playingZone = newZone;
        mono = playingZone->isMono();
        ringWrap = loadField(settings.streaming) != 0;
        ringLength = loadField(settings.preloadFrames);
        sixteenBit = loadField(settings.sixteenBitSamples) != 0;
        kernel = loadField(settings.interpolation);

        playPosition = static_cast<double>(playingZone->record.startFrame);
        envelopeLevel = 0.0f;
        fastReleasing = false;
        playIncrement = 1.0;
        releasing = false;
        attacking = true;
        delayRemaining = loadField(playingZone->delaySamples);
        holdRemaining = 0;
        untilRelease = playingZone->record.loopsUntilRelease();
        loopLeft = false;
        playingNote = glideOriginNote = key;
        glideRatio = 1.0f;

        const MSoundFile* source = playingZone->source();
        const float fileRate = source != nullptr ? static_cast<float>(source->sampleRate()) : 0.0f;
        const float ratio = fileRate / context.sampleRate;

        velocityGain = velocityGainFor(settings, velocity);
        gainLeft = loadField(playingZone->panLeft) * loadField(playingZone->zoneGain) * velocityGain;
        gainRight = loadField(playingZone->panRight) * loadField(playingZone->zoneGain) * velocityGain;

        const GroupRecord* group = playingZone->groupRecord();
        const float groupTune = group != nullptr ? loadField(group->tuneSemitones) : 0.0f;
        float semitones = (groupTune * 100.0f + loadField(playingZone->record.fineTuneCents)) / 100.0f;
        if (loadField(playingZone->record.fixedPitch) == 0)
            semitones += static_cast<float>(key - loadField(playingZone->record.rootKey));
        baseIncrement = ratio * semitoneRatio(semitones);

        if (loadField(playingZone->record.ignoreVelocity) != 0)
            velocityGain = 1.0f;
    }

    const int32_t polyMode = loadField(settings.polyMode);
    glideDuration = polyMode != InstrumentSettings::Poly ? loadField(settings.glideTime) : 0.0f;

    float aim = 1.0f;
    if (wasActive)
    {
        glideTarget = semitoneRatio(static_cast<float>(key - glideOriginNote));
        playingNote = key;
        aim = glideTarget;
    }
    else
    {
        glideRatio = semitoneRatio(static_cast<float>(context.lastNoteKey - key));
        glideTarget = 1.0f;
    }

    if (glideDuration > 0.0f)
        glideStep = (aim - glideRatio) / (glideDuration * context.sampleRate / 1000.0f);
    else
        glideRatio = aim;

    if (polyMode == InstrumentSettings::Poly)
        glideRatio = glideTarget = 1.0f;

    updateIncrement();
    playingChannel = noteChannel;
    active = true;
    releasing = false;
    heldByPedal = false;
    return true;
}

void MVoice::updateIncrement() noexcept
{
    if (playingZone == nullptr)
        return;
    const InstrumentSettings& settings = *context.settings;
    float factor = context.pitchBend * glideRatio;
    if (loadField(settings.lfoTarget) == InstrumentSettings::LfoToPitch)
        factor *= semitoneRatio(context.lfoValue * loadField(settings.lfoDepth));
    playIncrement = static_cast<float>(baseIncrement) * factor;
}

bool MVoice::renderFrame(float& left, float& right) noexcept
{
    if (!active)
        return false;

    left = right = 0.0f;
    readInterpolated(playPosition, left, right);

    advanceEnvelope();
    left *= envelopeLevel;
    right *= envelopeLevel;

    const double targetLeft = loadField(playingZone->zoneGain) * loadField(playingZone->panLeft) * velocityGain;
    const double targetRight = loadField(playingZone->zoneGain) * loadField(playingZone->panRight) * velocityGain;
    gainLeft = slewToward(gainLeft, targetLeft);
    gainRight = slewToward(gainRight, targetRight);
    left = static_cast<float>(left * gainLeft);
    right = static_cast<float>(right * gainRight);

    bool recompute = context.pitchMoving || loadField(context.settings->lfoDepth) > 0.0f;
    if (glideDuration > 0.0f)
    {
        glideRatio = std::fabs(glideStep) > std::fabs(glideTarget - glideRatio) ? glideTarget : glideRatio + glideStep;
        recompute = true;
    }
    if (recompute)
        updateIncrement();

    double p = playPosition;
    const auto& r = playingZone->record;
    const bool looping = loopsNow();
    const double loopEnd = static_cast<double>(r.loopEndFrame);
    if (looping && p + playIncrement - loopEnd >= 0.0)
        p = static_cast<double>(r.loopStartFrame) + (p + playIncrement - loopEnd) - playIncrement;
    playPosition = p + playIncrement;
    // A loop may end one past the end frame: its last frame still plays.
    if (playPosition >= static_cast<double>(r.endFrame) && !(looping && playPosition < loopEnd))
        stopNote();
    return active;
}

void MVoice::joinEnvelopeLanes(EnvelopeLanes& lanes) noexcept
{
    runLevelsValid = false;
    // A delay or a hold keeps the level for a count of samples and then moves on to
    // the next stage: such a voice steps its own envelope in its kernel loop, from
    // the start of its delay until its hold is over. A hold that lasts the whole run
    // is a level the lanes keep with a zero rate (long holds are common, and the run
    // is most of a held note's life).
    if (!active || playingZone == nullptr)
        return;
    const bool holdingThroughRun = !releasing && !attacking && delayRemaining == 0 && holdRemaining >= lanes.runLength();
    if (!releasing && !holdingThroughRun
        && (delayRemaining > 0 || holdRemaining > 0 || (attacking && loadField(playingZone->holdSamples) > 0)))
        return;
    // advanceEnvelope's stages, each as next = level + (target - level) * rate. A
    // release subtracts (level + floor) * rate: the same operations with the target
    // -floor. A decay without a coefficient holds the level: a zero rate adds zero.
    const float decayCoefficient = loadField(playingZone->decayCoefficient);
    EnvelopeLanes::Lane lane;
    lane.level = envelopeLevel;
    lane.decayTarget = decayCoefficient != 0.0f ? loadField(playingZone->sustainLevel) : 0.0f;
    lane.decayRate = decayCoefficient;
    if (releasing)
    {
        const float releaseCoefficient = loadField(playingZone->releaseCoefficient);
        const bool fast = pending || fastReleasing;
        if (releaseCoefficient == 0.0f && !fast)
            lane.level = 0.0f;
        lane.target = -releaseFloor;
        lane.rate = fast ? fastReleaseRate : releaseCoefficient;
    }
    else if (holdingThroughRun)
    {
        lane.target = envelopeLevel;
        lane.rate = 0.0f;
    }
    else if (attacking)
    {
        lane.attacking = true;
        lane.target = attackTarget;
        lane.rate = loadField(playingZone->attackCoefficient);
    }
    else
    {
        lane.target = lane.decayTarget;
        lane.rate = lane.decayRate;
    }
    lane.levels = runLevels.data();
    lane.attackEnd = &runAttackEnd;
    lanes.add(lane);
    runLevelsValid = true;
}

void MVoice::advanceEnvelope() noexcept
{
    if (releasing)
    {
        const float releaseCoefficient = loadField(playingZone->releaseCoefficient);
        // A choke, kill or steal always fades (about 1 ms), even where the zone's own
        // release would end the note at once: a cut clicks.
        const bool fast = pending || fastReleasing;
        if (releaseCoefficient == 0.0f && !fast)
            envelopeLevel = 0.0f;
        const float rate = fast ? fastReleaseRate : releaseCoefficient;
        envelopeLevel -= (envelopeLevel + releaseFloor) * rate;
        if (envelopeLevel <= 0.0f)
            stopNote();
    }
    else if (delayRemaining > 0)
        --delayRemaining;
    else if (attacking)
    {
        envelopeLevel += (attackTarget - envelopeLevel) * loadField(playingZone->attackCoefficient);
        if (envelopeLevel > 1.0f)
        {
            envelopeLevel = 1.0f;
            attacking = false;
            holdRemaining = loadField(playingZone->holdSamples);
        }
    }
    else if (holdRemaining > 0)
        --holdRemaining;
    else
    {
        const float decayCoefficient = loadField(playingZone->decayCoefficient);
        if (decayCoefficient != 0.0f)
            envelopeLevel += (loadField(playingZone->sustainLevel) - envelopeLevel) * decayCoefficient;
    }
}

void MVoice::readInterpolated(double pos, float& left, float& right) noexcept
{
    // Whole frames and the fraction from the double position: a note held for
    // minutes keeps the precision it had at its start.
    const double whole = std::floor(pos);
    auto i = static_cast<int64_t>(whole);
    const double t = pos - whole;
    if (ringWrap && ringLength > 0)
        i %= ringLength;

    if (t == 0.0)
    {
        readFrame(i, left, right, false);
        return;
    }

    float lm1 = 0.0f, rm1 = 0.0f, l0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f;
    if (i - 1 >= 0)
        readFrame(i - 1, lm1, rm1, false);
    readFrame(i, l0, r0, false);

    if (ringWrap)
    {
        readFrame(i + 1, l1, r1, false);
        readFrame(i + 2, l2, r2, false);
        if (i == 0)
        {
            lm1 = lastFrameLeft;
            rm1 = lastFrameRight;
        }
        if (i == ringLength - 1)
        {
            readFrame(0, l1, r1, true);
            readFrame(1, l2, r2, true);
        }
        else if (i == ringLength - 2)
            readFrame(0, l2, r2, true);
    }
    else
    {
        // In a forward loop the frames after the loop end are the loop's start.
        readFrame(loopedFrame(i + 1), l1, r1, false);
        readFrame(loopedFrame(i + 2), l2, r2, false);
    }

    const auto fraction = static_cast<float>(t);
    left = InterpolationKernels::apply(kernel, fraction, lm1, l0, l1, l2);
    right = mono ? left : InterpolationKernels::apply(kernel, fraction, rm1, r0, r1, r2);
}

bool MVoice::loopsNow() const noexcept
{
    return loadField(playingZone->record.loopMode) == ZoneRecord::ForwardLoop && !loopLeft;
}

int64_t MVoice::loopedFrame(int64_t index) const noexcept
{
    const auto& r = playingZone->record;
    if (!loopsNow())
        return index;
    const auto loopStart = static_cast<int64_t>(loadField(r.loopStartFrame));
    const auto loopEnd = static_cast<int64_t>(loadField(r.loopEndFrame));
    if (loopEnd <= loopStart || index < loopEnd)
        return index;
    return loopStart + (index - loopEnd) % (loopEnd - loopStart);
}

void MVoice::readFrame(int64_t index, float& left, float& right, bool) noexcept
{
    playingZone->frame(static_cast<uint64_t>(index < 0 ? 0 : index), left, right);
}

void MVoice::releaseNote() noexcept
{
    runLevelsValid = false;
    if (active)
    {
        releasing = true;
        loopLeft = loopLeft || untilRelease;
    }
}

void MVoice::killNote() noexcept
{
    runLevelsValid = false;
    if (active)
    {
        fastReleasing = true;
        releasing = true;
        loopLeft = loopLeft || untilRelease;
    }
}

void MVoice::stopNote() noexcept
{
    const bool wasPending = pending;
    active = false;
    runLevelsValid = false;
    fastReleasing = false;
    if (wasPending)
    {
        pending = false;
        if (pendingZone != nullptr)
        {
            MZone* queued = pendingZone;
            pendingZone = nullptr;
            startNote(queued, pendingNote, pendingVelocity, pendingChannel);
        }
    }
}

void MVoice::stealVoice() noexcept
{
    if (pending)
    {
        stopNote();
        return;
    }
    pending = true;
    releaseNote();
}

void MVoice::cancelPendingNote() noexcept
{
    runLevelsValid = false;
    pending = false;
    pendingZone = nullptr;
}

void MVoice::forgetZone(const MZone* gone) noexcept
{
    // The queued note goes first, or stopping would start it on the freed zone.
    if (pendingZone == gone)
        pendingZone = nullptr;
    if (playingZone == gone && active)
        stopNote();
    if (playingZone == gone)
        playingZone = nullptr;
}

bool MVoice::matchesPendingNote(uint8_t key, uint8_t noteChannel) const noexcept
{
    return pending && pendingNote == key && (pendingChannel == noteChannel || pendingChannel == 0);
}

// --- Rendering over runs of samples ------------------------------------------------

int MVoice::outputBus(int numChannels) const noexcept
{
    const GroupRecord* group = playingZone != nullptr ? playingZone->groupRecord() : nullptr;
    int bus = group != nullptr ? 2 * loadField(group->outputPair) : 0;
    if (bus < 0 || bus + 1 >= numChannels || bus + 1 >= 2 * GroupRecord::outputPairCount)
        bus = 0;
    return bus;
}

void MVoice::renderSample(const VoiceRun& run, int n) noexcept
{
    run.enter(context, n);
    float left = 0.0f, right = 0.0f;
    if (!renderFrame(left, right))
        return;
    const int bus = outputBus(run.numChannels);
    const auto at = static_cast<std::size_t>(n);
    run.channels[bus][n] += left * run.mixLeft[at];
    if (run.numChannels > 1)
        run.channels[bus + 1][n] += right * run.mixRight[at];
}

void MVoice::renderRun(const VoiceRun& run) noexcept
{
    int n = 0;
    while (n < run.length && active)
    {
        const int rendered = renderStretch(run, n, run.length - n);
        n += rendered;
        // At a boundary (a loop end, the sample's end, a ring half, the release's
        // last sample) one sample goes the reference way.
        if (rendered == 0)
            renderSample(run, n++);
    }
}

double MVoice::largestIncrement(const VoiceRun& run) const noexcept
{
    const InstrumentSettings& settings = *context.settings;
    const bool lfoMoves = loadField(settings.lfoDepth) > 0.0f;
    const bool gliding = glideDuration > 0.0f;
    if (!run.anyPitchMoving && !lfoMoves && !gliding)
        return playIncrement;
    // The glide ratio moves from where it is to its target and stops there.
    float factor = run.largestBend * (gliding ? std::max(glideRatio, glideTarget) : glideRatio);
    if (loadField(settings.lfoTarget) == InstrumentSettings::LfoToPitch)
        factor *= run.largestLfoPitch;
    // A margin far above the rounding of the products the increment is made of.
    const double bound = std::max(static_cast<double>(static_cast<float>(baseIncrement)) * factor * (1.0 + 1e-5), playIncrement);
    return bound >= 0.0 ? bound : -1.0;
}

int MVoice::samplesBelow(double from, double limit, double step, int available) noexcept
{
    if (!(from < limit) || !(step >= 0.0) || available <= 0)
        return 0;
    // Sums of doubles round by a few units in the last place of the position.
    const double room = limit - from - 1e-9 * (std::fabs(from) + std::fabs(limit) + 1.0);
    if (!(room > 0.0))
        return 0;
    if (step == 0.0)
        return available;
    const double steps = std::ceil(room / step) - 1.0;
    if (!(steps > 0.0))
        return 0;
    return steps >= static_cast<double>(available) ? available : static_cast<int>(steps);
}

int MVoice::renderStretch(const VoiceRun& run, int from, int count) noexcept
{
    if (!active || playingZone == nullptr || ringWrap || kernel < InstrumentSettings::Linear || kernel > InstrumentSettings::Optimal
        || mono != playingZone->isMono())
        return 0;
    // The four frames around the position, i - 1 .. i + 2, must lie in the zone's memory
    // and before a forward loop's end; the position after each sample must stay short
    // of the loop end (where it wraps) or the sample's end (where the note stops).
    const auto held = static_cast<double>(playingZone->memoryFrames());
    if (held < 4.0 || !(playPosition >= 1.0))
        return 0;
    const auto& r = playingZone->record;
    const bool looping = loopsNow();
    const auto loopStart = static_cast<double>(r.loopStartFrame);
    const auto loopEnd = static_cast<double>(r.loopEndFrame);
    double limit = held - 2.0;
    if (looping && loopEnd > loopStart)
        limit = std::min(limit, loopEnd - 2.0);
    limit = std::min(limit, looping ? loopEnd : static_cast<double>(r.endFrame));
    count = samplesBelow(playPosition, limit, largestIncrement(run), count);
    if (count == 0)
        return 0;
    const bool sixteen = playingZone->isSixteenBit();
    const void* frames = sixteen ? static_cast<const void*>(playingZone->int16Memory()) : static_cast<const void*>(playingZone->floatMemory());
    return renderFrames<false>(frames, sixteen, 0, playPosition, run, from, count);
}

namespace
{
inline float sampleValue(float value) noexcept
{
    return value;
}

inline float sampleValue(int16_t value) noexcept
{
    constexpr float scale = 1.0f / 32768.0f;
    return value * scale;
}

#if KX17_STEREO_LANES
using Lanes = __m128;

// Frames i - 1 .. i + 2 of interleaved stereo from f: left in lane 0, right in lane 1.
inline void loadStereoFrames(const float* f, Lanes& ym1, Lanes& y0, Lanes& y1, Lanes& y2) noexcept
{
    ym1 = _mm_loadu_ps(f);
    y1 = _mm_loadu_ps(f + 4);
    y0 = _mm_movehl_ps(ym1, ym1);
    y2 = _mm_movehl_ps(y1, y1);
}

inline void loadStereoFrames(const int16_t* f, Lanes& ym1, Lanes& y0, Lanes& y1, Lanes& y2) noexcept
{
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    // Sign-extended to 32 bits and converted, not scaled: see frameScale.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
    ym1 = _mm_cvtepi32_ps(low);
    y1 = _mm_cvtepi32_ps(high);
    y0 = _mm_movehl_ps(ym1, ym1);
    y2 = _mm_movehl_ps(y1, y1);
}

// The frames of two samples, from a and b: the first's left and right in lanes 0
// and 1, the second's in lanes 2 and 3.
inline void loadStereoPair(const float* a, const float* b, Lanes& ym1, Lanes& y0, Lanes& y1, Lanes& y2) noexcept
{
    const Lanes aLow = _mm_loadu_ps(a), aHigh = _mm_loadu_ps(a + 4);
    const Lanes bLow = _mm_loadu_ps(b), bHigh = _mm_loadu_ps(b + 4);
    ym1 = _mm_movelh_ps(aLow, bLow);
    y0 = _mm_shuffle_ps(aLow, bLow, _MM_SHUFFLE(3, 2, 3, 2));
    y1 = _mm_movelh_ps(aHigh, bHigh);
    y2 = _mm_shuffle_ps(aHigh, bHigh, _MM_SHUFFLE(3, 2, 3, 2));
}

inline void loadStereoPair(const int16_t* a, const int16_t* b, Lanes& ym1, Lanes& y0, Lanes& y1, Lanes& y2) noexcept
{
    const __m128i aRaw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i bRaw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // Whole frames (two 16-bit values) interleaved: a's frame, b's frame, ...
    const __m128i low = _mm_unpacklo_epi32(aRaw, bRaw), high = _mm_unpackhi_epi32(aRaw, bRaw);
    ym1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(low, low), 16));
    y0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(low, low), 16));
    y1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(high, high), 16));
    y2 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(high, high), 16));
}
#endif
} // namespace

template <bool Ring>
int MVoice::renderFrames(const void* frames, bool sixteenBitFrames, int64_t base, double& readPosition, const VoiceRun& run, int from,
                         int count) noexcept
{
    const auto* int16Frames = static_cast<const int16_t*>(frames);
    const auto* floatFrames = static_cast<const float*>(frames);
    switch (kernel * 4 + (sixteenBitFrames ? 2 : 0) + (mono ? 1 : 0))
    {
        case 0: return renderFramesOf<float, 2, 0, Ring>(floatFrames, base, readPosition, run, from, count);
        case 1: return renderFramesOf<float, 1, 0, Ring>(floatFrames, base, readPosition, run, from, count);
        case 2: return renderFramesOf<int16_t, 2, 0, Ring>(int16Frames, base, readPosition, run, from, count);
        case 3: return renderFramesOf<int16_t, 1, 0, Ring>(int16Frames, base, readPosition, run, from, count);
        case 4: return renderFramesOf<float, 2, 1, Ring>(floatFrames, base, readPosition, run, from, count);
        case 5: return renderFramesOf<float, 1, 1, Ring>(floatFrames, base, readPosition, run, from, count);
        case 6: return renderFramesOf<int16_t, 2, 1, Ring>(int16Frames, base, readPosition, run, from, count);
        case 7: return renderFramesOf<int16_t, 1, 1, Ring>(int16Frames, base, readPosition, run, from, count);
        case 8: return renderFramesOf<float, 2, 2, Ring>(floatFrames, base, readPosition, run, from, count);
        case 9: return renderFramesOf<float, 1, 2, Ring>(floatFrames, base, readPosition, run, from, count);
        case 10: return renderFramesOf<int16_t, 2, 2, Ring>(int16Frames, base, readPosition, run, from, count);
        case 11: return renderFramesOf<int16_t, 1, 2, Ring>(int16Frames, base, readPosition, run, from, count);
        default: return 0;
    }
}

namespace
{
// One chunk of a stretch: the first pass steps the voice's state sample by sample
// and keeps what each sample reads and multiplies by; the second interpolates and
// mixes, several samples at once where the lanes allow.
constexpr int chunkLength = 64;

template <typename Sample>
struct Chunk
{
    const Sample* frames[chunkLength];  // frame i - 1 of each sample
    float fraction[chunkLength];
    float level[chunkLength];
    double gainLeft[chunkLength];
    double gainRight[chunkLength];
};

template <typename Sample, int Channels, int Kernel>
inline void interpolateOne(const Sample* f, float fraction, float& left, float& right) noexcept
{
    // A sample on a whole frame reads that frame alone, as the reference does.
    if (fraction == 0.0f)
    {
        left = sampleValue(f[Channels]);
        right = Channels == 2 ? sampleValue(f[Channels + 1]) : left;
        return;
    }
    left = InterpolationKernels::interpolate<Kernel>(fraction, sampleValue(f[0]), sampleValue(f[Channels]), sampleValue(f[2 * Channels]),
                                      sampleValue(f[3 * Channels]));
    if constexpr (Channels == 2)
        right = InterpolationKernels::interpolate<Kernel>(fraction, sampleValue(f[1]), sampleValue(f[Channels + 1]), sampleValue(f[2 * Channels + 1]),
                                           sampleValue(f[3 * Channels + 1]));
    else
        right = left;
}

// Whether start + k * step is exact in double for every k from 0 to count: then the
// positions a voice sums sample by sample are exactly these, and a stretch may work
// each out on its own instead of waiting for the sum before it. Exact when start and
// step are both multiples of the unit of the largest position's binade.
inline bool exactSteps(double start, double step, int count) noexcept
{
    const double last = start + step * static_cast<double>(count);
    if (!(start >= 1.0) || !(step >= 0.0) || !(last < 2147483647.0))
        return false;
    // One binade more than the last position needs, for the rounding of last itself.
    const int unitExponent = 51 - std::ilogb(last);
    const double scaledStart = std::ldexp(start, unitExponent), scaledStep = std::ldexp(step, unitExponent);
    return scaledStart == std::trunc(scaledStart) && scaledStep == std::trunc(scaledStep);
}

// The frames and fractions of length samples read at start, start + step, ...: the
// kernel loop's first pass, for positions exactStep has vouched for.
template <typename Sample, int Channels>
inline void fillPositions(Chunk<Sample>& chunk, const Sample* frames, int64_t base, double start, double step, int length,
                          bool wideLanes) noexcept
{
    if (wideLanes)
    {
        // Frame i - 1 at origin + i frames, worked out as addresses in whole numbers.
        constexpr int frameBytes = Channels * static_cast<int>(sizeof(Sample));
        static_assert(frameBytes == 2 || frameBytes == 4 || frameBytes == 8);
        constexpr int frameShift = frameBytes == 2 ? 1 : frameBytes == 4 ? 2 : 3;
        static_assert(chunkLength % 4 == 0, "the wide pass fills four entries at a time");
        const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(frames) - static_cast<std::uintptr_t>(base + 1) * std::uintptr_t { frameBytes };
        WideLanes::fillPositions(start, step, length, origin, frameShift, reinterpret_cast<const void**>(chunk.frames), chunk.fraction);
        return;
    }
    alignas(16) int32_t whole[chunkLength + 2];
#if KX17_STEREO_LANES
    // Two positions at a time; whole frames fit 32 bits (exactSteps keeps positions
    // below 2^31), so the conversions stay in vector lanes.
    __m128d at = _mm_setr_pd(start, start + step);
    const __m128d twoSteps = _mm_set1_pd(2.0 * step);
    for (int j = 0; j < length; j += 2)
    {
        const __m128i truncated = _mm_cvttpd_epi32(at);
        const __m128 fraction = _mm_cvtpd_ps(_mm_sub_pd(at, _mm_cvtepi32_pd(truncated)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(whole + j), truncated);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.fraction + j), fraction);
        at = _mm_add_pd(at, twoSteps);
    }
#else
    for (int j = 0; j < length; ++j)
    {
        const double at = start + static_cast<double>(j) * step;
        whole[j] = static_cast<int32_t>(at);
        chunk.fraction[j] = static_cast<float>(at - static_cast<double>(whole[j]));
    }
#endif
    for (int j = 0; j < length; ++j)
        chunk.frames[j] = frames + (whole[j] - base - 1) * Channels;
}

#if KX17_STEREO_LANES
// Frames i - 1 .. i + 2 of a mono sample in the four lanes.
inline Lanes loadMonoFrames(const float* f) noexcept
{
    return _mm_loadu_ps(f);
}

inline Lanes loadMonoFrames(const int16_t* f) noexcept
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
}

// Four floats times four doubles (and the frames' scale), each product rounded to
// float: renderFrame's float(value * gain) in every lane.
inline Lanes applyGains(Lanes values, const double* gains, __m128d scale) noexcept
{
    const __m128d low = _mm_cvtps_pd(values) * (_mm_loadu_pd(gains) * scale);
    const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(values, values)) * (_mm_loadu_pd(gains + 2) * scale);
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}
// Two stereo samples interpolated, levelled and gained: the first's left and right in
// lanes 0 and 1, the second's in lanes 2 and 3. steadyGains: left, right, left, right
// (null while the gains slew). Always inlined: as a call it held the loop up.
template <int Kernel, typename Sample>
__attribute__((always_inline)) inline Lanes twoSamples(const Chunk<Sample>& chunk, const float* levels, int at, const Lanes* steadyGains,
                                                       __m128d scale) noexcept
{
    Lanes ym1, y0, y1, y2;
    loadStereoPair(chunk.frames[at], chunk.frames[at + 1], ym1, y0, y1, y2);
    const Lanes fraction = _mm_setr_ps(chunk.fraction[at], chunk.fraction[at], chunk.fraction[at + 1], chunk.fraction[at + 1]);
    const Lanes onFrame = _mm_cmpeq_ps(fraction, _mm_setzero_ps());
    Lanes value = InterpolationKernels::interpolate<Kernel>(fraction, ym1, y0, y1, y2);
    value = _mm_or_ps(_mm_and_ps(onFrame, y0), _mm_andnot_ps(onFrame, value));
    value *= _mm_setr_ps(levels[at], levels[at], levels[at + 1], levels[at + 1]);
    if (steadyGains != nullptr)
        return value * *steadyGains;
    const __m128d firstFrame = _mm_cvtps_pd(value) * (_mm_set_pd(chunk.gainRight[at], chunk.gainLeft[at]) * scale);
    const __m128d secondFrame = _mm_cvtps_pd(_mm_movehl_ps(value, value)) * (_mm_set_pd(chunk.gainRight[at + 1], chunk.gainLeft[at + 1]) * scale);
    return _mm_movelh_ps(_mm_cvtpd_ps(firstFrame), _mm_cvtpd_ps(secondFrame));
}
#endif
} // namespace

template <typename Sample, int Channels, int Kernel, bool Ring>
int MVoice::renderFramesOf(const Sample* frames, int64_t base, double& readPosition, const VoiceRun& run, int from, int count) noexcept
{
    // Every value renderFrame reads per sample, read once: nothing in a stretch changes them.
    const float attackCoefficient = loadField(playingZone->attackCoefficient);
    const float decayCoefficient = loadField(playingZone->decayCoefficient);
    const float releaseCoefficient = loadField(playingZone->releaseCoefficient);
    const float sustainLevel = loadField(playingZone->sustainLevel);
    const int32_t holdLength = loadField(playingZone->holdSamples);
    const double targetLeft = loadField(playingZone->zoneGain) * loadField(playingZone->panLeft) * velocityGain;
    const double targetRight = loadField(playingZone->zoneGain) * loadField(playingZone->panRight) * velocityGain;
    const bool fast = pending || fastReleasing;
    const bool cutRelease = releaseCoefficient == 0.0f && !fast;
    const float releaseRate = fast ? fastReleaseRate : releaseCoefficient;
    const InstrumentSettings& settings = *context.settings;
    const bool lfoPitch = loadField(settings.lfoTarget) == InstrumentSettings::LfoToPitch;
    const bool lfoMoves = loadField(settings.lfoDepth) > 0.0f;
    const bool gliding = glideDuration > 0.0f;
    const auto increment32 = static_cast<float>(baseIncrement);
    const int bus = outputBus(run.numChannels);
    float* const outLeft = run.channels[bus];
    float* const outRight = run.numChannels > 1 ? run.channels[bus + 1] : nullptr;

    // The voice's state in locals: the output stores cannot alias them, so they stay
    // in registers.
    double read = readPosition;
    double at0 = playPosition;
    double step = playIncrement;
    double gainL = gainLeft, gainR = gainRight;
    float level = envelopeLevel;
    float glide = glideRatio;
    bool attack = attacking;
    int32_t delay = delayRemaining;
    int32_t hold = holdRemaining;

    // Steady pitch: renderFrame never recomputes the increment. Gains at their
    // targets: the slews hold them there, and the targets are floats, so each gain's
    // product rounds once either way.
    const bool steadyStep = !run.anyPitchMoving && !lfoMoves && !gliding;
    // The levels the envelope lanes stepped for this run, while they hold.
    const float* const steppedLevels = runLevelsValid ? runLevels.data() : nullptr;

    // Stepped levels and a steady pitch leave only the positions as a chain from one
    // sample to the next, and when their sums are exact none is left: each position
    // is the start plus a multiple of the step. (Two more steps: the lanes' last pair.)
    const bool independentSamples = steppedLevels != nullptr && steadyStep && exactSteps(at0, step, count + 2)
                                    && (!Ring || exactSteps(read, step, count + 2));

    const bool wideLanes = WideLanes::available();

    Chunk<Sample> chunk;
    int done = 0;
    bool ended = false;
    while (done < count && !ended)
    {
        const int first = from + done;
        const int wanted = std::min(chunkLength, count - done);
        const bool steadyGains = gainL == targetLeft && gainR == targetRight;
        const float* levels = chunk.level;
        int length = 0;
        if (independentSamples)
        {
            levels = steppedLevels + first;
            length = wanted;
            // The note ends on this sample: renderSample plays it.
            if (releasing)
                for (int j = 0; j < wanted; ++j)
                    if (levels[j] <= 0.0f)
                    {
                        length = j;
                        ended = true;
                        break;
                    }
            if (attack && runAttackEnd >= first && runAttackEnd < first + length)
                attack = false;
            if (length > 0)
                level = levels[length - 1];
            fillPositions<Sample, Channels>(chunk, frames, base, Ring ? read : at0, step, length, wideLanes);
            for (int j = 0; j < length && !steadyGains; ++j)
            {
                gainL = slewToward(gainL, targetLeft);
                gainR = slewToward(gainR, targetRight);
                chunk.gainLeft[j] = gainL;
                chunk.gainRight[j] = gainR;
            }
            at0 += static_cast<double>(length) * step;
            if constexpr (Ring)
                read += static_cast<double>(length) * step;
        }
        for (; !independentSamples && length < wanted; ++length)
        {
            const auto at = static_cast<std::size_t>(first + length);
            float next = level;
            if (steppedLevels != nullptr)
            {
                next = steppedLevels[at];
                // The note ends on this sample: renderSample plays it.
                if (releasing && next <= 0.0f)
                {
                    ended = true;
                    break;
                }
                if (attack && static_cast<int>(at) == runAttackEnd)
                    attack = false;
            }
            else if (releasing)
            {
                if (cutRelease)
                    next = 0.0f;
                next -= (next + releaseFloor) * releaseRate;
                // The note ends on this sample: renderSample plays it.
                if (next <= 0.0f)
                {
                    ended = true;
                    break;
                }
            }
            else if (delay > 0)
                --delay;
            else if (attack)
            {
                next += (attackTarget - next) * attackCoefficient;
                if (next > 1.0f)
                {
                    next = 1.0f;
                    attack = false;
                    hold = holdLength;
                }
            }
            else if (hold > 0)
                --hold;
            else if (decayCoefficient != 0.0f)
                next += (sustainLevel - next) * decayCoefficient;
            level = next;

            if constexpr (!Ring)
                read = at0;
            // A stretch reads at positions of 1 and more, where truncation is the floor
            // and a fraction is never so small that it rounds to zero as a float.
            const auto whole = static_cast<int64_t>(read);
            const auto j = static_cast<std::size_t>(length);
            chunk.frames[j] = frames + (whole - base - 1) * Channels;
            chunk.fraction[j] = static_cast<float>(read - static_cast<double>(whole));
            chunk.level[j] = level;
            if constexpr (Ring)
                read += step;
            if (!steadyGains)
            {
                gainL = slewToward(gainL, targetLeft);
                gainR = slewToward(gainR, targetRight);
                chunk.gainLeft[j] = gainL;
                chunk.gainRight[j] = gainR;
            }

            if (!steadyStep)
            {
                bool recompute = run.pitchMoving[at] != 0 || lfoMoves;
                if (gliding)
                {
                    glide = std::fabs(glideStep) > std::fabs(glideTarget - glide) ? glideTarget : glide + glideStep;
                    recompute = true;
                }
                if (recompute)
                {
                    float factor = run.pitchBend[at] * glide;
                    if (lfoPitch)
                        factor *= run.lfoPitch[at];
                    step = increment32 * factor;
                }
            }
            at0 += step;
        }

        float* const left = outLeft + first;
        float* const right = outRight != nullptr ? outRight + first : nullptr;
        const float* const mixLeft = run.mixLeft.data() + first;
        const float* const mixRight = run.mixRight.data() + first;
        int k = 0;
#if KX17_STEREO_LANES
        // The lanes read 16-bit frames as whole numbers: every kernel operation scales
        // exactly by a power of two, so the frames' scale joins the gains, where it is
        // exact too.
        constexpr float frameScale = std::is_same_v<Sample, int16_t> ? 1.0f / 32768.0f : 1.0f;
        const __m128d scale = _mm_set1_pd(frameScale);
        const Lanes steadyLeft = _mm_set1_ps(static_cast<float>(gainL) * frameScale);
        const Lanes steadyRight = _mm_set1_ps(static_cast<float>(gainR) * frameScale);
        if constexpr (Channels == 1)
        {
            // A side whose gain stays at zero adds nothing.
            const bool leftSounds = !steadyGains || gainL != 0.0;
            const bool rightSounds = right != nullptr && (!steadyGains || gainR != 0.0);
            if (steadyGains && wideLanes)
            {
                const WideLanes::Chunk wide { reinterpret_cast<const void* const*>(chunk.frames),
                                                chunk.fraction,
                                                levels,
                                                length,
                                                leftSounds ? left : nullptr,
                                                rightSounds ? right : nullptr,
                                                mixLeft,
                                                mixRight,
                                                static_cast<float>(gainL) * frameScale,
                                                static_cast<float>(gainR) * frameScale };
                k = WideMonoMix::mix(wide, Kernel, std::is_same_v<Sample, int16_t>);
            }
            // Four samples at a time, one in each lane.
            for (; k + 4 <= length; k += 4)
            {
                Lanes ym1 = loadMonoFrames(chunk.frames[k]);
                Lanes y0 = loadMonoFrames(chunk.frames[k + 1]);
                Lanes y1 = loadMonoFrames(chunk.frames[k + 2]);
                Lanes y2 = loadMonoFrames(chunk.frames[k + 3]);
                _MM_TRANSPOSE4_PS(ym1, y0, y1, y2);
                const Lanes fraction = _mm_loadu_ps(chunk.fraction + k);
                const Lanes onFrame = _mm_cmpeq_ps(fraction, _mm_setzero_ps());
                Lanes value = InterpolationKernels::interpolate<Kernel>(fraction, ym1, y0, y1, y2);
                value = _mm_or_ps(_mm_and_ps(onFrame, y0), _mm_andnot_ps(onFrame, value));
                value *= _mm_loadu_ps(levels + k);
                if (leftSounds)
                {
                    const Lanes gained = steadyGains ? value * steadyLeft : applyGains(value, chunk.gainLeft + k, scale);
                    _mm_storeu_ps(left + k, _mm_loadu_ps(left + k) + gained * _mm_loadu_ps(mixLeft + k));
                }
                if (rightSounds)
                {
                    const Lanes gained = steadyGains ? value * steadyRight : applyGains(value, chunk.gainRight + k, scale);
                    _mm_storeu_ps(right + k, _mm_loadu_ps(right + k) + gained * _mm_loadu_ps(mixRight + k));
                }
            }
        }
        else
        {
            if (steadyGains && wideLanes)
            {
                const WideLanes::Chunk wide { reinterpret_cast<const void* const*>(chunk.frames),
                                              chunk.fraction,
                                              levels,
                                              length,
                                              left,
                                              right,
                                              mixLeft,
                                              mixRight,
                                              static_cast<float>(gainL) * frameScale,
                                              static_cast<float>(gainR) * frameScale };
                k = WideStereoMix::mix(wide, Kernel, std::is_same_v<Sample, int16_t>);
            }
            // Two samples, left and right of each side by side, gained.
            const Lanes steadyPair = _mm_unpacklo_ps(steadyLeft, steadyRight);
            const Lanes* const steady = steadyGains ? &steadyPair : nullptr;
            // Four samples: their lefts and rights mix as vectors.
            for (; k + 4 <= length; k += 4)
            {
                const Lanes earlier = twoSamples<Kernel>(chunk, levels, k, steady, scale);
                const Lanes later = twoSamples<Kernel>(chunk, levels, k + 2, steady, scale);
                _mm_storeu_ps(left + k, _mm_loadu_ps(left + k) + _mm_shuffle_ps(earlier, later, _MM_SHUFFLE(2, 0, 2, 0)) * _mm_loadu_ps(mixLeft + k));
                if (right != nullptr)
                    _mm_storeu_ps(right + k,
                                  _mm_loadu_ps(right + k) + _mm_shuffle_ps(earlier, later, _MM_SHUFFLE(3, 1, 3, 1)) * _mm_loadu_ps(mixRight + k));
            }
            for (; k + 2 <= length; k += 2)
            {
                const Lanes out = twoSamples<Kernel>(chunk, levels, k, steady, scale);
                left[k] += out[0] * mixLeft[k];
                left[k + 1] += out[2] * mixLeft[k + 1];
                if (right != nullptr)
                {
                    right[k] += out[1] * mixRight[k];
                    right[k + 1] += out[3] * mixRight[k + 1];
                }
            }
            // Left and right in two lanes of one register, through the same operations.
            for (; k < length; ++k)
            {
                Lanes ym1, y0, y1, y2;
                loadStereoFrames(chunk.frames[k], ym1, y0, y1, y2);
                Lanes frame = y0;
                if (chunk.fraction[k] != 0.0f)
                    frame = InterpolationKernels::interpolate<Kernel>(_mm_set1_ps(chunk.fraction[k]), ym1, y0, y1, y2);
                frame *= levels[k];
                const __m128d gains = steadyGains ? _mm_set_pd(gainR, gainL) : _mm_set_pd(chunk.gainRight[k], chunk.gainLeft[k]);
                const __m128d gained = _mm_cvtps_pd(frame) * (gains * scale);
                const Lanes out = _mm_cvtpd_ps(gained);
                left[k] += out[0] * mixLeft[k];
                if (right != nullptr)
                    right[k] += out[1] * mixRight[k];
            }
        }
#endif
        for (; k < length; ++k)
        {
            float l, r;
            interpolateOne<Sample, Channels, Kernel>(chunk.frames[k], chunk.fraction[k], l, r);
            l *= levels[k];
            r *= levels[k];
            l = static_cast<float>(l * (steadyGains ? gainL : chunk.gainLeft[k]));
            r = static_cast<float>(r * (steadyGains ? gainR : chunk.gainRight[k]));
            left[k] += l * mixLeft[k];
            if (right != nullptr)
                right[k] += r * mixRight[k];
        }
        done += length;
    }

    // A hold the lanes kept through the run counts its samples here.
    if (steppedLevels != nullptr && hold > 0)
        hold -= done;
    if constexpr (Ring)
        readPosition = read;
    playPosition = at0;
    playIncrement = step;
    gainLeft = gainL;
    gainRight = gainR;
    envelopeLevel = level;
    glideRatio = glide;
    attacking = attack;
    delayRemaining = delay;
    holdRemaining = hold;
    return done;
}

template int MVoice::renderFrames<true>(const void*, bool, int64_t, double&, const VoiceRun&, int, int) noexcept;
template int MVoice::renderFrames<false>(const void*, bool, int64_t, double&, const VoiceRun&, int, int) noexcept;
