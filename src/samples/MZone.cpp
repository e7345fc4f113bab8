/*
 * Loads a zone's sample into memory and turns its record into the values voices use. open picks
 * the source (an embedded sample when a file is given, else a WAVE file), sets the record's bounds
 * and, on a first open, its envelope defaults, loop mode and root key, then fills memory and calls
 * updateDerived. A memory zone reads every frame once through fillWhole. A streaming zone keeps
 * one preloaded buffer from its start frame, plus a release tail for a loop-until-release zone,
 * and readBlock fetches later blocks. fillPreload and readBlock reopen the source and release it
 * when done. channels() follows mono, so mono must be set before memory is sized.
 */
#include "samples/MZone.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/PanLaw.h"
#include "samples/MEmbeddedSoundFile.h"
#include "samples/MWaveFile.h"

#include "SteadyClock.h"

#include <algorithm>
#include <cmath>

MZone::MZone(MInstrument& owner, const std::string& path, std::FILE* file, int64_t position)
    : record {}, instrument(owner)
{
    streaming = loadField(owner.settings.streaming) != 0;
    sixteenBit = loadField(owner.settings.sixteenBitSamples) != 0;
    // A buffer of at least one frame keeps readBlock's blocks and the release tail from being
    // empty, even if the setting is zero or negative.
    preloadFrames = std::max(1, loadField(owner.settings.preloadFrames));
    open(path, file, position);
}

MZone::~MZone()
{
    instrument.forgetZone(this);
}

bool MZone::open(const std::string& path, std::FILE* file, int64_t position)
{
    // reopened decides which record fields are reset below: only a first open writes envelope
    // defaults, loop mode and root key.
    const bool reopened = soundFile != nullptr;
    if (file != nullptr)
        soundFile = std::make_unique<MEmbeddedSoundFile>();
    else
        soundFile = std::make_unique<MWaveFile>();

    const bool opened = soundFile->open(path, file, position);
    if (opened)
    {
        const uint64_t frames = soundFile->frameCount();
        // endFrame is the index of the last frame: a 1000-frame sample gives 999, an empty one 0.
        record.endFrame = frames > 0 ? frames - 1 : 0;
        if (!reopened)
        {
            record.loopMode = ZoneRecord::PlayToEnd;
            record.attackMs = 0.0f;
            record.sustainDb = 0.0f;
            record.releaseMs = 100.0f;
        }
        if (soundFile->hasLoop())
        {
            // Negative loop points from the source are raised to frame 0 but not yet clamped to
            // the sample; readBlock's wrap test copes with such bounds.
            record.loopStartFrame = static_cast<uint64_t>(std::max<int64_t>(0, soundFile->loopStart()));
            record.loopEndFrame = static_cast<uint64_t>(std::max<int64_t>(0, soundFile->loopEnd()));
            if (!reopened)
                record.loopMode = ZoneRecord::ForwardLoop;
        }
        else
        {
            record.loopStartFrame = 0;
            // Without a loop in the file, the loop spans the sample from its first frame to
            // endFrame.
            record.loopEndFrame = record.endFrame;
        }
        if (soundFile->hasRootKey() && !reopened)
            record.rootKey = static_cast<int8_t>(soundFile->rootKey());

        // A streaming zone reads only its preload buffer and release tail; a memory zone reads all
        // frames.
        if (streaming)
            fillPreload();
        else
            fillWhole();
        updateDerived();
        loaded = true;
    }
    // mono follows the new source even when opening failed.
    mono = soundFile->channelCount() == 1;
    return opened;
}

uint64_t MZone::memoryFrames() const noexcept
{
    // Only the vector of the zone's format is filled; the other stays empty.
    const std::size_t samples = sixteenBit ? int16Samples.size() : floatSamples.size();
    return samples / static_cast<std::size_t>(channels());
}

void MZone::allocateMemory(uint64_t frames)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels());
    int16Samples.clear();
    floatSamples.clear();
    // shrink_to_fit gives back the capacity of an earlier fill, so a change of size or format does
    // not keep both buffers alive.
    int16Samples.shrink_to_fit();
    floatSamples.shrink_to_fit();
    // Zero filling leaves silent any frame the source does not deliver.
    if (sixteenBit)
        int16Samples.assign(samples, 0);
    else
        floatSamples.assign(samples, 0.0f);
}

void MZone::fillWhole()
{
    if (soundFile == nullptr || !soundFile->isOpen())
        return;
    // mono is set before allocateMemory because channels(), and with it the buffer size, depends
    // on it.
    mono = soundFile->channelCount() == 1;
    soundFile->seekFrame(0);
    const uint64_t frames = soundFile->frameCount();
    allocateMemory(frames);
    readFrames(sixteenBit ? static_cast<void*>(int16Samples.data()) : static_cast<void*>(floatSamples.data()), frames, 0);
    // A memory zone needs no open file once filled, so the handle is given back after the single
    // read.
    soundFile->release();
}

void MZone::fillPreload()
{
    if (soundFile == nullptr)
        return;
    // The source may have been released after an earlier read, so it is reopened before anything
    // is read.
    soundFile->reopen();
    if (!soundFile->isOpen())
        return;
    mono = soundFile->channelCount() == 1;
    allocateMemory(static_cast<uint64_t>(preloadFrames));
    // readBlock follows a forward loop, so a loop shorter than the buffer is already repeated
    // inside the preload.
    readBlock(record.startFrame, sixteenBit ? static_cast<void*>(int16Samples.data()) : static_cast<void*>(floatSamples.data()));
    // fillReleaseTail reopens the source again, which is why the release comes after it.
    fillReleaseTail();
    soundFile->release();
    lastAccess = platform::steadyMilliseconds();
}

void MZone::fillReleaseTail()
{
    int16Tail.clear();
    floatTail.clear();
    int16Tail.shrink_to_fit();
    floatTail.shrink_to_fit();
    // Only a forward loop that holds until release gets a tail, and its loop end must be past
    // frame 0 because the lead is read at loopEndFrame - 1.
    if (record.loopMode != ZoneRecord::ForwardLoop || !record.loopsUntilRelease() || record.loopEndFrame == 0)
        return;
    // The lead and one buffer; frames past the sample's end stay silent.
    const auto frames = static_cast<uint64_t>(preloadFrames) + 1;
    // Example: preloadFrames 4096 and loopEndFrame 10000 read 4097 frames from 9999, so index 0 is
    // the loop's last frame and index 1 is frame 10000.
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels());
    if (sixteenBit)
        int16Tail.assign(samples, 0);
    else
        floatTail.assign(samples, 0.0f);
    soundFile->reopen();
    soundFile->seekFrame(record.loopEndFrame - 1);
    if (sixteenBit)
        soundFile->readInt16(int16Tail.data(), frames);
    else
        soundFile->readFloat(floatTail.data(), frames);
}

bool MZone::hasReleaseTail() const noexcept
{
    return !int16Tail.empty() || !floatTail.empty();
}

uint64_t MZone::releaseTailFrames() const noexcept
{
    const std::size_t samples = sixteenBit ? int16Tail.size() : floatTail.size();
    const std::size_t frames = samples / static_cast<std::size_t>(channels());
    // The first stored frame is the lead, so 4097 stored frames count as 4096; an empty tail gives
    // 0.
    return frames > 0 ? frames - 1 : 0;
}

void MZone::releaseTailFrame(int64_t i, float& left, float& right) const noexcept
{
    const uint64_t held = releaseTailFrames();
    if (!hasReleaseTail())
    {
        left = right = 0.0f;
        return;
    }
    // i is shifted past the lead and clamped: i = -1 reads the lead at index 0, i = 4095 of a
    // 4096-frame tail reads index 4096, and any larger i repeats that last frame.
    const auto index = static_cast<std::size_t>(std::clamp<int64_t>(i + 1, 0, static_cast<int64_t>(held)));
    sampleAt(int16Tail.data(), floatTail.data(), index, left, right);
}

void MZone::sampleAt(const int16_t* int16Frames, const float* floatFrames, std::size_t frameIndex, float& left, float& right) const noexcept
{
    // Memory is interleaved, so frame 10 of a stereo zone starts at sample 20.
    const std::size_t index = frameIndex * static_cast<std::size_t>(channels());
    if (sixteenBit)
    {
        // The int16 minimum -32768 maps to exactly -1.0, and 32767 to just under 1.0.
        constexpr float scale = 1.0f / 32768.0f;
        left = int16Frames[index] * scale;
        // A mono zone gives both sides the same value and never reads index + 1.
        right = mono ? left : int16Frames[index + 1] * scale;
    }
    else
    {
        left = floatFrames[index];
        right = mono ? left : floatFrames[index + 1];
    }
}

uint64_t MZone::readFrames(void* destination, uint64_t count, uint64_t atFrame)
{
    if (soundFile == nullptr || count == 0)
        return 0;
    // atFrame counts frames; with stereo data, frame 200 begins 400 samples into the destination.
    const uint64_t offset = atFrame * static_cast<uint64_t>(channels());
    if (sixteenBit)
        return soundFile->readInt16(static_cast<int16_t*>(destination) + offset, count);
    return soundFile->readFloat(static_cast<float*>(destination) + offset, count);
}

uint64_t MZone::readBlock(uint64_t frame, void* destination, bool followLoop)
{
    const uint64_t blockFrames = static_cast<uint64_t>(preloadFrames);
    uint64_t next = frame;
    if (soundFile == nullptr)
        return next;

    soundFile->reopen();
    // The source is reopened and positioned for every block, since each call ends by releasing it.
    soundFile->seekFrame(frame);

    const uint64_t loopStart = record.loopStartFrame;
    const uint64_t loopEnd = record.loopEndFrame;
    // A loop that is empty or lies behind the read position cannot wrap: such bounds
    // only exist before clamping, and reading straight on is the safe answer.
    const bool wraps = followLoop && record.loopMode == ZoneRecord::ForwardLoop && frame + blockFrames > loopEnd
                       && loopEnd > loopStart && frame <= loopEnd;
    // The block must pass the loop end for a wrap to be needed, and frame <= loopEnd keeps loopEnd
    // - frame from going below zero.
    if (wraps)
    {
        // Example: a 1000-frame block at 900 with a loop from 500 to 1100 reads 200 frames to the
        // loop end, one whole 600-frame pass, then 200 frames from 500; the next block continues
        // at 700.
        const uint64_t first = loopEnd - frame;
        const uint64_t loopLength = loopEnd - loopStart;
        const uint64_t rest = blockFrames - first;
        const uint64_t count = rest / loopLength;
        const uint64_t tail = rest % loopLength;

        // first is 0 when the block starts exactly at the loop end; the block then begins at the
        // loop start.
        if (first > 0)
            readFrames(destination, first, 0);
        uint64_t at = first;
        // Loops shorter than the block are repeated whole, each pass seeking back to loopStart.
        for (uint64_t i = 0; i < count; ++i, at += loopLength)
        {
            soundFile->seekFrame(loopStart);
            readFrames(destination, loopLength, at);
        }
        soundFile->seekFrame(loopStart);
        // When tail is 0 the block ended exactly on the loop end, so the next block begins at
        // loopStart.
        next = loopStart;
        if (tail > 0)
            next += readFrames(destination, tail, at);
    }
    else
    {
        // next advances only by the frames actually read, so a read that stops at the end of the
        // data does not move past it.
        next = frame + readFrames(destination, blockFrames, 0);
    }

    soundFile->release();
    lastAccess = platform::steadyMilliseconds();
    return next;
}

const GroupRecord* MZone::groupRecord() const noexcept
{
    return group != nullptr ? &group->record : nullptr;
}

void MZone::frame(uint64_t i, float& left, float& right) const noexcept
{
    const uint64_t held = memoryFrames();
    if (held == 0)
    {
        left = right = 0.0f;
        return;
    }
    // Indices past the memory return its last frame; an empty memory gives silence.
    sampleAt(int16Samples.data(), floatSamples.data(), static_cast<std::size_t>(std::min(i, held - 1)), left, right);
}

void MZone::clampBounds(uint64_t frameCount) noexcept
{
    // last is the final frame index; a sample of 0 or 1 frames gives 0.
    const uint64_t last = frameCount > 0 ? frameCount - 1 : 0;
    record.endFrame = std::min(record.endFrame, last);
    record.startFrame = std::min(record.startFrame, last);
    // endFrame is kept at 1 or more so that startFrame can sit one frame before it.
    if (record.endFrame == 0)
        record.endFrame = 1;
    if (record.startFrame >= record.endFrame)
        record.startFrame = record.endFrame - 1;
    // The loop end is the frame after the loop's last: a loop may run to the end frame.
    record.loopEndFrame = std::min(record.loopEndFrame, std::min(record.endFrame + 1, std::max<uint64_t>(frameCount, 1)));
    // Example: 1000 frames with endFrame 999 limit the loop end to 1000. A loop start before
    // startFrame moves up to it, and one at or past the loop end drops to loopEnd - 1, so every
    // loop holds at least one frame.
    record.loopStartFrame = std::max(record.loopStartFrame, record.startFrame);
    if (record.loopEndFrame == 0)
        record.loopEndFrame = 1;
    if (record.loopStartFrame >= record.loopEndFrame)
        record.loopStartFrame = record.loopEndFrame - 1;
}

void MZone::refreshBounds()
{
    if (soundFile == nullptr)
        return;
    clampBounds(soundFile->frameCount());
    // Only a streaming zone refills, since its preload depends on startFrame and the loop; a
    // memory zone already holds the whole sample.
    if (streaming)
        fillPreload();
}

void MZone::updateDerived()
{
    const GroupRecord* g = group != nullptr ? &group->record : nullptr;
    const float rate = instrument.outputSampleRate();

    // Without a group each scale is 1 and the sustain term is 0, so the zone's own values apply.
    const float attackScale = g ? loadField(g->attackScale) : 1.0f;
    const float decayScale = g ? loadField(g->decayScale) : 1.0f;
    const float releaseScale = g ? loadField(g->releaseScale) : 1.0f;
    // The group's sustain scale adds 30 dB per unit away from 1: a scale of 0.5 lowers sustain by
    // 15 dB.
    const float sustainTerm = g ? (loadField(g->sustainScale) - 1.0f) * 30.0f : 0.0f;

    const float a = attackScale * loadField(record.attackMs);
    float d = decayScale * loadField(record.decayMs);
    float r = releaseScale * loadField(record.releaseMs);
    // Sustain is capped at 0 dB, so the sustain level never exceeds 1.
    const float s = std::min(0.0f, loadField(record.sustainDb) + sustainTerm);

    // A zero decay gives a coefficient of 0, which would never leave the attack peak for a lower
    // sustain, so it becomes 1 ms.
    if (s < 0.0f && d == 0.0f)
        d = 1.0f;
    // Every mode but OneShot gets at least 1 ms of release, so a released note still moves toward
    // silence.
    if (r <= 0.0f && loadField(record.loopMode) != ZoneRecord::OneShot)
        r = 1.0f;

    auto coefficient = [rate](float ms, float otherwise) {
        // The coefficient is the fraction of the remaining distance covered per output sample,
        // from a time constant in samples: 10 ms at 48000 Hz is 480 samples, giving about 0.00208.
        // A zero time gives the fallback: 1 for attack, reaching the target in one step, and 0 for
        // decay and release.
        return ms > 0.0f ? 1.0f - std::exp(-1.0f / (ms * rate / 1000.0f)) : otherwise;
    };
    storeField(attackCoefficient, coefficient(a, 1.0f));
    storeField(decayCoefficient, coefficient(d, 0.0f));
    storeField(releaseCoefficient, coefficient(r, 0.0f));
    // Decibels to linear: -6 dB gives about 0.501.
    storeField(sustainLevel, std::pow(10.0f, s / 20.0f));
    // The record keeps delay and hold within 100 s: at any output rate they fit 32 bits.
    const auto samples = [rate](float ms) {
        const double count = std::max(0.0, static_cast<double>(ms) * rate / 1000.0);
        // Times are rounded to whole samples, negative values become 0, and the result is limited
        // to the int32 maximum.
        return static_cast<int32_t>(std::min(std::round(count), 2147483647.0));
    };
    storeField(delaySamples, samples(loadField(record.delayMs)));
    storeField(holdSamples, samples(loadField(record.holdMs)));

    const float zoneDb = loadField(record.gainDb);
    if (g == nullptr)
        storeField(zoneGain, std::pow(10.0f, zoneDb / 20.0f));
    else
    {
        const float groupDb = loadField(g->gainDb);
        // A group at or below -30 dB mutes all its zones; otherwise group and zone decibels add
        // before conversion.
        storeField(zoneGain, groupDb <= -30.0f ? 0.0f : std::pow(10.0f, (groupDb + zoneDb) / 20.0f));
    }

    // Zone and group pan add and are clamped to -1..1 before panLaw turns them into left and right
    // gains.
    const float p = std::clamp(loadField(record.pan) + (g ? loadField(g->pan) : 0.0f), -1.0f, 1.0f);
    float left = 1.0f, right = 1.0f;
    panLaw(p, left, right);
    storeField(panLeft, left);
    storeField(panRight, right);
}
