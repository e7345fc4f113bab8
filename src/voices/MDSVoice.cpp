#include "voices/MDSVoice.h"

#include "samples/MZone.h"

#include "voices/InterpolationKernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// 50 us polls: ten seconds.
constexpr int offlineWaitLimit = 200000;
} // namespace

MDSVoice::MDSVoice(VoiceContext& voiceContext, int32_t ringFrames, bool sixteenBitSamples)
    : MVoice(voiceContext), frames(ringFrames), sixteenBitHalves(sixteenBitSamples)
{
    const std::size_t samples = static_cast<std::size_t>(ringFrames) * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (sixteenBitSamples)
            int16Halves[half].assign(samples, 0);
        else
            floatHalves[half].assign(samples, 0.0f);
    }
}

bool MDSVoice::startNote(MZone* newZone, uint8_t key, uint8_t velocity, uint8_t noteChannel) noexcept
{
    if (newZone == nullptr || isPending() || isActive())
        return MVoice::startNote(newZone, key, velocity, noteChannel);

    const uint64_t n = static_cast<uint64_t>(frames);
    const auto& r = newZone->record;
    uint64_t firstBlock = r.startFrame + n;
    if (r.loopMode == ZoneRecord::ForwardLoop && r.loopEndFrame > r.loopStartFrame && r.startFrame + n > r.loopEndFrame)
        firstBlock = r.loopStartFrame + ((n + r.startFrame - r.loopEndFrame) % (r.loopEndFrame - r.loopStartFrame));

    ringPosition = 0.0;
    currentHalf = -1;
    tailAt = -1.0;
    playingTail = false;
    const bool started = MVoice::startNote(newZone, key, velocity, noteChannel);
    // The ring is as long as the halves this voice was built with, and it is played
    // as a ring whatever the settings say now.
    ringLength = frames;
    ringWrap = true;
    offlineWaitSpent = false;
    // Without a tail of the zone's (one made for other settings) the loop plays on.
    untilRelease = untilRelease && newZone->hasReleaseTail() && newZone->releaseTailFrames() >= static_cast<uint64_t>(frames);

    restartStream(newZone, firstBlock, false);
    return started;
}

void MDSVoice::restartStream(MZone* streamedZone, uint64_t firstBlock, bool readStraightOn) noexcept
{
    // A new generation: whatever the worker still writes for an earlier start is
    // never marked ready for this one.
    startGeneration = (startGeneration + 1) & (~0u >> phaseBits);
    publishedZone.store(streamedZone, std::memory_order_relaxed);
    publishedPosition.store(firstBlock, std::memory_order_relaxed);
    publishedStraightOn.store(readStraightOn, std::memory_order_relaxed);
    publishedGeneration.store(startGeneration, std::memory_order_release);
    halfStates[0].store(halfState(startGeneration, wanted), std::memory_order_release);
    halfStates[1].store(halfState(startGeneration, wanted), std::memory_order_release);
    context.requestRefill();
}

void MDSVoice::planReleaseTail() noexcept
{
    if (!loopLeft || playingTail || tailAt >= 0.0 || playingZone == nullptr)
        return;
    // The ring's stream is the zone's frames from its start, following the loop: it
    // wraps at ring positions first + k * length. The tail begins at the next of them.
    const auto& r = playingZone->record;
    const auto first = static_cast<double>(r.loopEndFrame - r.startFrame);
    const auto length = static_cast<double>(r.loopEndFrame - r.loopStartFrame);
    double at = first;
    if (ringPosition >= first && length > 0.0)
        at = first + (std::floor((ringPosition - first) / length) + 1.0) * length;
    tailAt = at;
}

void MDSVoice::splicedFrame(int64_t index, float& left, float& right) noexcept
{
    const auto tailStart = static_cast<int64_t>(tailAt);
    if (index >= tailStart)
    {
        playingZone->releaseTailFrame(index - tailStart, left, right);
        return;
    }
    const int64_t segmentStart = static_cast<int64_t>(std::floor(ringPosition / static_cast<double>(frames))) * frames;
    if (index < segmentStart)
    {
        // Before the segment: the frame the ring left behind (silence at the note's start).
        left = index < 0 ? 0.0f : lastFrameLeft;
        right = index < 0 ? 0.0f : lastFrameRight;
    }
    else if (index < segmentStart + frames)
        readFrame(index - segmentStart, left, right, false);
    else
        readFrame(index - segmentStart - frames, left, right, true);
}

void MDSVoice::enterReleaseTail() noexcept
{
    ringPosition -= tailAt;
    tailAt = -1.0;
    playingTail = true;
    currentHalf = -1;
    // The frame before the tail is the loop's last, as the stream just played it.
    playingZone->releaseTailFrame(-1, lastFrameLeft, lastFrameRight);
    restartStream(playingZone, playingZone->record.loopEndFrame + static_cast<uint64_t>(frames), true);
}

void MDSVoice::readInterpolated(double, float& left, float& right) noexcept
{
    planReleaseTail();
    if (tailAt >= 0.0 && ringPosition + 2.0 >= tailAt)
    {
        // The frames around the position straddle the tail's start: each comes from
        // where it lies, as a memory voice reads straight on past the loop end.
        const double whole = std::floor(ringPosition);
        const auto i = static_cast<int64_t>(whole);
        const bool onFrame = ringPosition == whole;
        const auto t = static_cast<float>(ringPosition - whole);
        float l[4] {}, r[4] {};
        for (int k = onFrame ? 1 : 0; k < (onFrame ? 2 : 4); ++k)
            splicedFrame(i - 1 + k, l[k], r[k]);
        left = onFrame ? l[1] : InterpolationKernels::apply(kernel, t, l[0], l[1], l[2], l[3]);
        right = mono ? left : (onFrame ? r[1] : InterpolationKernels::apply(kernel, t, r[0], r[1], r[2], r[3]));
    }
    else
        MVoice::readInterpolated(ringPosition, left, right);
    ringPosition += playIncrement;
    if (tailAt >= 0.0 && ringPosition >= tailAt)
        enterReleaseTail();

    const double n = frames;
    if (ringPosition - n < 0.0)
        return;
    const int half = static_cast<int>(static_cast<int64_t>((ringPosition - n) / n) % 2);
    if (half == currentHalf)
        return;

    readFrame(frames - 1, lastFrameLeft, lastFrameRight, false);
    if (currentHalf != -1)
    {
        leaveHalf(currentHalf);
        context.requestRefill();
    }
    currentHalf = half;
    if (!awaitHalf(half))
        context.countLateRefill();
}

void MDSVoice::leaveHalf(int half) noexcept
{
    auto& state = halfStates[half];
    uint32_t seen = state.load(std::memory_order_relaxed);
    for (;;)
    {
        if ((seen >> phaseBits) != startGeneration)
            return;
        const auto phase = static_cast<Phase>(seen & ((1u << phaseBits) - 1));
        Phase next;
        if (phase == ready)
            next = wanted;
        else if (phase == filling)
            next = fillingStale;
        else
            return; // already asked for
        // Release: every read of this half so far comes before the worker's next write.
        if (state.compare_exchange_weak(seen, halfState(startGeneration, next), std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

bool MDSVoice::isReady(int half) const noexcept
{
    return halfStates[half].load(std::memory_order_acquire) == halfState(startGeneration, ready);
}

bool MDSVoice::awaitHalf(int half) noexcept
{
    if (isReady(half))
        return true;
    if (!context.isNonRealtime() || offlineWaitSpent)
        return false;
    // Rendering offline: the host waits for us, so wait for the disk (but never
    // forever: once a worker has failed to serve, this note waits no more).
    for (int waited = 0; waited < offlineWaitLimit; ++waited)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (isReady(half))
            return true;
    }
    offlineWaitSpent = true;
    return false;
}

void MDSVoice::readFrame(int64_t index, float& left, float& right, bool nextHalf) noexcept
{
    int half = currentHalf;
    if (nextHalf)
    {
        // Interpolating at the end of a half reads ahead into the next one.
        half = currentHalf == 0 ? 1 : 0;
        awaitHalf(half);
    }
    if (half < 0)
    {
        if (playingTail)
            playingZone->releaseTailFrame(index, left, right);
        else
            MVoice::readFrame(index, left, right, false);
        return;
    }
    if (index < 0 || index >= frames)
    {
        left = 0.0f;
        right = 0.0f;
        return;
    }
    // A half the worker has not finished (a late refill) may be being written: it
    // plays as silence rather than be read while it changes.
    if (!isReady(half))
    {
        left = 0.0f;
        right = 0.0f;
        return;
    }

    const auto at = static_cast<std::size_t>(index) * (mono ? 1u : 2u);
    if (sixteenBitHalves)
    {
        constexpr float scale = 1.0f / 32768.0f;
        const auto& data = int16Halves[half];
        left = data[at] * scale;
        right = mono ? left : data[at + 1] * scale;
    }
    else
    {
        const auto& data = floatHalves[half];
        left = data[at];
        right = mono ? left : data[at + 1];
    }
}

void* MDSVoice::halfData(int half) noexcept
{
    return sixteenBitHalves ? static_cast<void*>(int16Halves[half].data()) : static_cast<void*>(floatHalves[half].data());
}

void MDSVoice::serviceRefill()
{
    const uint32_t generation = publishedGeneration.load(std::memory_order_acquire);
    if (generation != fillGeneration)
    {
        // Acquire loads keep the second look at the generation after them, as a fence
        // would; ThreadSanitizer follows these and not fences.
        MZone* zoneToRead = publishedZone.load(std::memory_order_acquire);
        const uint64_t startPosition = publishedPosition.load(std::memory_order_acquire);
        const bool readStraightOn = publishedStraightOn.load(std::memory_order_acquire);
        // Started again while we read: the next signal brings the newer start.
        if (publishedGeneration.load(std::memory_order_relaxed) != generation)
            return;
        fillGeneration = generation;
        streamZone = zoneToRead;
        filePosition = startPosition;
        straightOn = readStraightOn;
        nextHalfToFill = 0;
    }
    if (streamZone == nullptr)
        return;
    // Halves are filled in the order they were left, so blocks stay in file order.
    // A half left again while it was filled is filled once more with a later block.
    for (int served = 0; served < 4 && fillNextHalf(generation); ++served)
        nextHalfToFill ^= 1;
}

bool MDSVoice::fillNextHalf(uint32_t generation)
{
    auto& state = halfStates[nextHalfToFill];
    uint32_t expected = halfState(generation, wanted);
    // Acquire: the voice's reads of this half, before it left it, come before our writes.
    if (!state.compare_exchange_strong(expected, halfState(generation, filling), std::memory_order_acquire, std::memory_order_relaxed))
        return false;

    // A zone made for longer blocks than this voice's halves is not read into them.
    if (streamZone->bufferFrames() <= frames)
        filePosition = streamZone->readBlock(filePosition, halfData(nextHalfToFill), !straightOn);

    expected = halfState(generation, filling);
    if (state.compare_exchange_strong(expected, halfState(generation, ready), std::memory_order_release, std::memory_order_relaxed))
        return true;
    // Left while we wrote it: wanted again, for a later block. (After a restart the
    // state belongs to a newer start and stays as it is.)
    if (expected == halfState(generation, fillingStale))
        state.compare_exchange_strong(expected, halfState(generation, wanted), std::memory_order_relaxed, std::memory_order_relaxed);
    return true;
}

int MDSVoice::renderStretch(const VoiceRun& run, int from, int count) noexcept
{
    if (!active || playingZone == nullptr || kernel < InstrumentSettings::Linear || kernel > InstrumentSettings::Optimal || frames < 4)
        return 0;
    planReleaseTail();
    // The ring reads the zone's head before the first half, then the halves in turn.
    const auto n = static_cast<double>(frames);
    const double segment = std::floor(ringPosition / n);
    if (!(segment >= 0.0) || segment > 1e15)
        return 0;
    const auto base = static_cast<int64_t>(segment) * frames;
    const void* data = nullptr;
    bool sixteen = sixteenBitHalves;
    double held = n;
    if (segment == 0.0)
    {
        // The head, or a released note's tail: the zone's own memory, read as
        // renderFrame reads it.
        if (currentHalf != -1 || mono != playingZone->isMono())
            return 0;
        sixteen = playingZone->isSixteenBit();
        if (playingTail)
        {
            data = sixteen ? static_cast<const void*>(playingZone->int16ReleaseTail()) : static_cast<const void*>(playingZone->floatReleaseTail());
            held = std::min(n, static_cast<double>(playingZone->releaseTailFrames()));
        }
        else
        {
            data = sixteen ? static_cast<const void*>(playingZone->int16Memory()) : static_cast<const void*>(playingZone->floatMemory());
            held = std::min(n, static_cast<double>(playingZone->memoryFrames()));
        }
    }
    else
    {
        // A half is read only when it is the one the ring switched to and holds its block.
        const int half = static_cast<int>(static_cast<int64_t>((ringPosition - n) / n) % 2);
        if (half != currentHalf || !isReady(half))
            return 0;
        data = halfData(half);
    }
    // Frames i - 1 .. i + 2 within the segment, and no switch to the next half; the
    // file position stays short of the loop end (it wraps) and the sample's end.
    const double ringFrom = ringPosition - static_cast<double>(base);
    if (!(ringFrom >= 1.0))
        return 0;
    const double step = largestIncrement(run);
    const auto& r = playingZone->record;
    const double positionLimit = loopsNow() ? static_cast<double>(r.loopEndFrame) : static_cast<double>(r.endFrame);
    count = std::min(samplesBelow(ringFrom, held - 2.0, step, count), samplesBelow(playPosition, positionLimit, step, count));
    // Samples that read at the release tail's start, and the turn to it, go the
    // reference way.
    if (tailAt >= 0.0)
        count = samplesBelow(ringPosition, tailAt - 2.0, step, count);
    if (count == 0)
        return 0;
    return renderFrames<true>(data, sixteen, base, ringPosition, run, from, count);
}
