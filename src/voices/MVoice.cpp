#include "voices/MVoice.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "samples/MSoundFile.h"
#include "voices/InterpolationKernels.h"
#include "voices/SharedTables.h"
#include "voices/VelocityCurves.h"

#include <cmath>
#include <cstdlib>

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

    MInstrument& instrument = newZone->instrument;
    const InstrumentSettings& settings = instrument.settings;
    lastFrameLeft = lastFrameRight = 0.0f;

    const bool wasActive = active;
    if (!wasActive)
    {
        zone = newZone;
        mono = zone->isMono();
        ringWrap = loadField(settings.streaming) != 0;
        ringLength = loadField(settings.preloadFrames);
        sixteenBit = loadField(settings.sixteenBitSamples) != 0;
        kernel = loadField(settings.interpolation);

        position = static_cast<double>(zone->record.startFrame);
        envelopeLevel = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        releasing = false;
        attacking = true;
        note = glideOriginNote = key;
        glideRatio = 1.0f;

        const MSoundFile* source = zone->source();
        const float fileRate = source != nullptr ? static_cast<float>(source->sampleRate()) : 0.0f;
        const float ratio = fileRate / instrument.outputSampleRate();

        velocityGain = velocityGainFor(settings, velocity);
        gainLeft = loadField(zone->panLeft) * loadField(zone->zoneGain) * velocityGain;
        gainRight = loadField(zone->panRight) * loadField(zone->zoneGain) * velocityGain;

        const float groupTune = zone->group != nullptr ? loadField(zone->group->record.tuneSemitones) : 0.0f;
        float semitones = (groupTune * 100.0f + loadField(zone->record.fineTuneCents)) / 100.0f;
        if (loadField(zone->record.fixedPitch) == 0)
            semitones += static_cast<float>(key - loadField(zone->record.rootKey));
        baseIncrement = ratio * semitoneRatio(semitones);

        if (loadField(zone->record.ignoreVelocity) != 0)
            velocityGain = 1.0f;
    }

    const int polyMode = loadField(settings.polyMode);
    glideDuration = polyMode != 0 ? loadField(settings.glideTime) : 0.0f;

    float aim = 1.0f;
    if (wasActive)
    {
        glideTarget = semitoneRatio(static_cast<float>(key - glideOriginNote));
        note = key;
        aim = glideTarget;
    }
    else
    {
        glideRatio = semitoneRatio(static_cast<float>(instrument.lastNoteKey - key));
        glideTarget = 1.0f;
    }

    if (glideDuration > 0.0f)
        glideStep = (aim - glideRatio) / (glideDuration * instrument.outputSampleRate() / 1000.0f);
    else
        glideRatio = aim;

    if (polyMode == 0)
        glideRatio = glideTarget = 1.0f;

    updateIncrement();
    channel = noteChannel;
    active = true;
    releasing = false;
    heldByPedal = false;
    return true;
}

void MVoice::updateIncrement() noexcept
{
    if (zone == nullptr)
        return;
    const MInstrument& instrument = zone->instrument;
    float factor = loadField(instrument.pitchBendRatio) * glideRatio;
    if (loadField(instrument.settings.lfoTarget) == 1)
        factor *= semitoneRatio(loadField(instrument.lfoValue) * loadField(instrument.settings.lfoDepth));
    increment = static_cast<float>(baseIncrement) * factor;
}

bool MVoice::renderFrame(float& left, float& right) noexcept
{
    if (!active)
        return false;

    left = right = 0.0f;
    readInterpolated(position, left, right);

    advanceEnvelope();
    left *= envelopeLevel;
    right *= envelopeLevel;

    const double targetLeft = loadField(zone->zoneGain) * loadField(zone->panLeft) * velocityGain;
    const double targetRight = loadField(zone->zoneGain) * loadField(zone->panRight) * velocityGain;
    gainLeft = slewToward(gainLeft, targetLeft);
    gainRight = slewToward(gainRight, targetRight);
    left = static_cast<float>(left * gainLeft);
    right = static_cast<float>(right * gainRight);

    const MInstrument& instrument = zone->instrument;
    bool recompute = instrument.pitchMoving || loadField(instrument.settings.lfoDepth) > 0.0f;
    if (glideDuration > 0.0f)
    {
        glideRatio = std::fabs(glideStep) > std::fabs(glideTarget - glideRatio) ? glideTarget : glideRatio + glideStep;
        recompute = true;
    }
    if (recompute)
        updateIncrement();

    double p = position;
    const auto& r = zone->record;
    const bool looping = loadField(r.loopMode) == ZoneRecord::ForwardLoop;
    const double loopEnd = static_cast<double>(r.loopEndFrame);
    if (looping && p + increment - loopEnd >= 0.0)
        p = static_cast<double>(r.loopStartFrame) + (p + increment - loopEnd) - increment;
    position = p + increment;
    // A loop may end one past the end frame: its last frame still plays.
    if (position >= static_cast<double>(r.endFrame) && !(looping && position < loopEnd))
        stopNote();
    return active;
}

void MVoice::advanceEnvelope() noexcept
{
    if (releasing)
    {
        const float releaseCoefficient = loadField(zone->releaseCoefficient);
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
    else if (attacking)
    {
        envelopeLevel += (attackTarget - envelopeLevel) * loadField(zone->attackCoefficient);
        if (envelopeLevel > 1.0f)
        {
            envelopeLevel = 1.0f;
            attacking = false;
        }
    }
    else
    {
        const float decayCoefficient = loadField(zone->decayCoefficient);
        if (decayCoefficient != 0.0f)
            envelopeLevel += (loadField(zone->sustainLevel) - envelopeLevel) * decayCoefficient;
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

int64_t MVoice::loopedFrame(int64_t index) const noexcept
{
    const auto& r = zone->record;
    if (loadField(r.loopMode) != ZoneRecord::ForwardLoop)
        return index;
    const auto loopStart = static_cast<int64_t>(loadField(r.loopStartFrame));
    const auto loopEnd = static_cast<int64_t>(loadField(r.loopEndFrame));
    if (loopEnd <= loopStart || index < loopEnd)
        return index;
    return loopStart + (index - loopEnd) % (loopEnd - loopStart);
}

void MVoice::readFrame(int64_t index, float& left, float& right, bool) noexcept
{
    zone->frame(static_cast<uint64_t>(index < 0 ? 0 : index), left, right);
}

void MVoice::releaseNote() noexcept
{
    if (active)
        releasing = true;
}

void MVoice::killNote() noexcept
{
    if (active)
    {
        fastReleasing = true;
        releasing = true;
    }
}

void MVoice::stopNote() noexcept
{
    const bool wasPending = pending;
    active = false;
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
    pending = false;
    pendingZone = nullptr;
}

void MVoice::forgetZone(const MZone* gone) noexcept
{
    // The queued note goes first, or stopping would start it on the freed zone.
    if (pendingZone == gone)
        pendingZone = nullptr;
    if (zone == gone && active)
        stopNote();
    if (zone == gone)
        zone = nullptr;
}

bool MVoice::matchesPendingNote(uint8_t key, uint8_t noteChannel) const noexcept
{
    return pending && pendingNote == key && (pendingChannel == noteChannel || pendingChannel == 0);
}
