#include "voices/MDSVoice.h"

#include "engine/MEngineWorker.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// 50 us polls: ten seconds.
constexpr int offlineWaitLimit = 200000;
} // namespace

MDSVoice::MDSVoice(int32_t ringFrames, bool sixteenBitSamples)
    : frames(ringFrames), sixteenBitHalves(sixteenBitSamples)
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

    bool started = false;
    {
        const std::lock_guard<std::mutex> guard(voiceLock);
        const uint64_t n = static_cast<uint64_t>(frames);
        ringPosition = 0.0;
        currentHalf = -1;

        const auto& r = newZone->record;
        filePosition = r.startFrame + n;
        if (r.loopMode == ZoneRecord::ForwardLoop && r.loopEndFrame > r.loopStartFrame && r.startFrame + n > r.loopEndFrame)
            filePosition = r.loopStartFrame + ((n + r.startFrame - r.loopEndFrame) % (r.loopEndFrame - r.loopStartFrame));

        started = MVoice::startNote(newZone, key, velocity, noteChannel);
        // The ring is as long as the halves this voice was built with.
        ringLength = frames;
        streamZone = newZone;
        nextHalfToFill = 0;
        halfReady[0].store(false, std::memory_order_relaxed);
        halfReady[1].store(false, std::memory_order_relaxed);
        requests.store(fillBoth, std::memory_order_release);
    }
    MEngineWorker::signal();
    return started;
}

void MDSVoice::readInterpolated(double, float& left, float& right) noexcept
{
    MVoice::readInterpolated(static_cast<double>(static_cast<float>(ringPosition)), left, right);
    ringPosition += increment;

    const double n = frames;
    if (ringPosition - n < 0.0)
        return;
    const int half = static_cast<int>(static_cast<int64_t>((ringPosition - n) / n) % 2);
    if (half == currentHalf)
        return;

    readFrame(frames - 1, lastFrameLeft, lastFrameRight, false);
    if (currentHalf != -1)
    {
        halfReady[currentHalf].store(false, std::memory_order_relaxed);
        requests.fetch_or(refillBit(currentHalf), std::memory_order_release);
        MEngineWorker::signal();
    }
    enterHalf(half);
}

void MDSVoice::enterHalf(int half) noexcept
{
    currentHalf = half;
    if (!awaitHalf(half))
        zone->instrument.countLateRefill();
}

bool MDSVoice::awaitHalf(int half) noexcept
{
    if (halfReady[half].load(std::memory_order_acquire))
        return true;
    if (!zone->instrument.isNonRealtime())
        return false;
    // Rendering offline: the host waits for us, so wait for the disk (but never
    // forever: a worker that cannot serve leaves the half as it is).
    for (int waited = 0; waited < offlineWaitLimit; ++waited)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (halfReady[half].load(std::memory_order_acquire))
            return true;
    }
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
        MVoice::readFrame(index, left, right, false);
        return;
    }
    if (index < 0 || index >= frames)
        return;
    // A half the worker has not finished (a late refill) may be being written: it
    // plays as silence rather than be read while it changes.
    if (!halfReady[half].load(std::memory_order_acquire))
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

void MDSVoice::fillHalf(int half)
{
    // A zone made for longer blocks than this voice's halves is not read into them.
    if (streamZone->bufferFrames() <= frames)
        filePosition = streamZone->readBlock(filePosition, halfData(half));
    halfReady[half].store(true, std::memory_order_release);
    halfReady[half].notify_all();
}

void MDSVoice::serviceRefill()
{
    const std::lock_guard<std::mutex> guard(voiceLock);
    if (streamZone == nullptr)
        return;
    uint32_t pending = requests.load(std::memory_order_acquire);
    if (pending == 0)
        return;

    if ((pending & fillBoth) != 0)
    {
        requests.fetch_and(~(fillBoth | refillBit(0) | refillBit(1)), std::memory_order_acq_rel);
        fillHalf(0);
        fillHalf(1);
        nextHalfToFill = 0;
        return;
    }
    // Halves are refilled in the order they were left, so blocks stay in file order.
    for (int served = 0; served < 2 && (pending & refillBit(nextHalfToFill)) != 0; ++served)
    {
        requests.fetch_and(~refillBit(nextHalfToFill), std::memory_order_acq_rel);
        fillHalf(nextHalfToFill);
        nextHalfToFill ^= 1;
        pending = requests.load(std::memory_order_acquire);
    }
}
