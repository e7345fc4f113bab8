/*
 * Tests for MZone on an MInstrument engine, using ramp samples whose frame i holds the value i.
 * They check how readBlock fills a block of preload frames and wraps at a forward loop, returning
 * the frame that comes next. They check what open copies from the sample into the zone record and
 * how much it keeps in memory when streaming or not. Further checks cover that reopening keeps the
 * user's settings, that a missing file plays silence, how clampBounds fits frame bounds to a
 * sample length, and the envelope, gain and pan values that updateDerived derives from the zone
 * and its group.
 */
#include "WaveImage.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace testimage;

namespace
{
// A mono 16-bit WAVE whose sample at frame i holds the value i, so reads show
// exactly which frames they delivered.
Bytes rampWave(int frames, std::optional<std::pair<int32_t, int32_t>> loop = {}, uint32_t rootKey = 60)
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
        appendLE(data, static_cast<int16_t>(i));
    // A "smpl" chunk is written even when there is no loop, so every ramp carries a root key.
    return waveImage({ fmt(1, 16), smpl(rootKey, loop), chunk("data", data) });
}

class MZoneTest : public TempFolder
{
protected:
    // preload sets how many frames readBlock fills and how many a streaming zone holds in memory.
    std::unique_ptr<MZone> makeZone(const std::string& path, bool streaming, int preload)
    {
        // The engine's worker reads these while the test runs.
        storeField(engine.settings.streaming, streaming ? 1 : 0);
        storeField(engine.settings.sixteenBitSamples, 1);
        storeField(engine.settings.preloadFrames, preload);
        return std::make_unique<MZone>(engine, path, nullptr, 0);
    }

    // The engine whose settings every zone made by makeZone reads.
    MInstrument engine;
};

std::vector<int16_t> framesOf(const std::vector<int16_t>& block, std::size_t count)
{
    return { block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count) };
}

// Both ends are included: run(100, 199) gives 100 values.
std::vector<int16_t> run(int from, int to)
{
    std::vector<int16_t> values;
    for (int i = from; i <= to; ++i)
        values.push_back(static_cast<int16_t>(i));
    return values;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// The loop covers frames 100 to 199, with 200 as its exclusive end. With preload 250 from frame
// 150 the block holds 50 frames up to 199, then two full passes of 100 frames, and the next frame
// is 100. With preload 120 it holds 50 frames and then 70 more from 100, and the next frame is
// 170.
TEST_F(MZoneTest, ReadBlockWrapsAroundTheForwardLoop)
{
    struct Case { int preload; uint64_t from; std::vector<int16_t> expected; uint64_t next; };
    const Case cases[] = {
        { 250, 150, run(150, 199) + run(100, 199) + run(100, 199), 100 },
        { 120, 150, run(150, 199) + run(100, 169), 170 },
        { 50, 100, run(100, 149), 150 }, // inside the loop: no wrap
    };
    const auto path = write("ramp.wav", rampWave(300, std::make_pair(100, 200)));
    for (const auto& c : cases)
    {
        auto zone = makeZone(path, true, c.preload);
        ASSERT_TRUE(zone->isLoaded());
        // Sets the loop bounds by hand, because open would have given the zone loopEnd 201 from
        // "smpl".
        zone->record.loopMode = ZoneRecord::ForwardLoop;
        zone->record.loopStartFrame = 100;
        zone->record.loopEndFrame = 200;

        std::vector<int16_t> block(static_cast<std::size_t>(c.preload), -1);
        EXPECT_EQ(zone->readBlock(c.from, block.data()), c.next) << "from " << c.from;
        EXPECT_EQ(block, c.expected) << "preload " << c.preload;
    }
}

// With no loop the zone plays to the end. From frame 200 only frames 200 to 299 exist, so the
// block's last 150 slots keep -1 and the returned next frame is 300.
TEST_F(MZoneTest, ReadBlockNearTheEndLeavesTheRestOfTheBuffer)
{
    auto zone = makeZone(write("ramp.wav", rampWave(300)), true, 250);
    ASSERT_TRUE(zone->isLoaded());
    EXPECT_EQ(zone->record.loopMode, ZoneRecord::PlayToEnd);

    std::vector<int16_t> block(250, -1);
    EXPECT_EQ(zone->readBlock(200, block.data()), 300u);
    EXPECT_EQ(framesOf(block, 100), run(200, 299));
    EXPECT_EQ(block[100], -1);
    EXPECT_EQ(block[249], -1);
}

// A zone that is not streaming holds all 300 frames. A streamed one holds only its 64 preload
// frames, so frame() past them gives frame 63.
TEST_F(MZoneTest, OpenTakesTheSampleDefaultsAndFillsMemory)
{
    auto memory = makeZone(write("loop.wav", rampWave(300, std::make_pair(100, 200), 48)), false, 64);
    ASSERT_TRUE(memory->isLoaded());
    EXPECT_EQ(memory->record.rootKey, 48);
    EXPECT_EQ(memory->record.loopMode, ZoneRecord::ForwardLoop);
    EXPECT_EQ(memory->record.loopStartFrame, 100u);
    EXPECT_EQ(memory->record.loopEndFrame, 201u) << "the frame after the loop's last";
    EXPECT_EQ(memory->record.endFrame, 299u);
    EXPECT_EQ(memory->record.releaseMs, 100.0f);
    EXPECT_TRUE(memory->isMono());
    EXPECT_EQ(memory->memoryFrames(), 300u);

    float left = 0, right = 0;
    memory->frame(7, left, right);
    EXPECT_FLOAT_EQ(left, 7.0f / 32768.0f);
    EXPECT_EQ(right, left) << "a mono zone gives its sample on both sides";
    memory->frame(100000, left, right);
    EXPECT_FLOAT_EQ(left, 299.0f / 32768.0f) << "beyond the last frame reads the last frame";

    auto streamed = makeZone(write("long.wav", rampWave(300)), true, 64);
    EXPECT_EQ(streamed->memoryFrames(), 64u);
    streamed->frame(1000, left, right);
    EXPECT_FLOAT_EQ(left, 63.0f / 32768.0f);
}

// The keys, attack, loop mode and root key set on the zone survive the new open. The end frame and
// loop frames come from the new 80-frame sample.
TEST_F(MZoneTest, ReopeningKeepsTheZoneSettingsButTakesTheNewSample)
{
    auto zone = makeZone(write("a.wav", rampWave(300, std::make_pair(100, 200))), false, 64);
    zone->record.lowKey = 40;
    zone->record.highKey = 50;
    zone->record.attackMs = 12.0f;
    zone->record.loopMode = ZoneRecord::OneShot;
    zone->record.rootKey = 55;

    ASSERT_TRUE(zone->open(write("b.wav", rampWave(80, std::make_pair(10, 20), 30)), nullptr, 0));
    EXPECT_EQ(zone->record.lowKey, 40);
    EXPECT_EQ(zone->record.highKey, 50);
    EXPECT_EQ(zone->record.attackMs, 12.0f);
    EXPECT_EQ(zone->record.loopMode, ZoneRecord::OneShot);
    EXPECT_EQ(zone->record.rootKey, 55);
    EXPECT_EQ(zone->record.endFrame, 79u);
    EXPECT_EQ(zone->record.loopStartFrame, 10u);
    EXPECT_EQ(zone->record.loopEndFrame, 21u);
    EXPECT_EQ(zone->memoryFrames(), 80u);
}

TEST_F(MZoneTest, AMissingSampleLeavesTheZoneUnloadedAndSilent)
{
    auto zone = makeZone((folder / "nothing.wav").string(), false, 64);
    EXPECT_FALSE(zone->isLoaded());
    float left = 1, right = 1;
    zone->frame(0, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
}

// The last case puts everything past a 100-frame sample. The end clamps to 99 and the start to 98,
// and the loop becomes 99 to 100.
TEST_F(MZoneTest, ClampsFrameBoundsToTheSample)
{
    struct Bounds { uint64_t start, end, loopStart, loopEnd; };
    struct Case { Bounds in; uint64_t frames; Bounds out; };
    const Case cases[] = {
        { { 0, 5000, 10, 4000 }, 1000, { 0, 999, 10, 1000 } }, // end beyond the sample
        { { 0, 99, 0, 100 }, 100, { 0, 99, 0, 100 } },          // a loop may include the last frame
        { { 0, 99, 0, 0 }, 100, { 0, 99, 0, 1 } },              // loop end 0 becomes 1
        { { 0, 99, 1, 0 }, 100, { 0, 99, 0, 1 } },              // ... and a loop start at it becomes 0
        { { 50, 20, 0, 10 }, 100, { 19, 20, 9, 10 } },          // start past end; the loop keeps its length
        { { 0, 0, 0, 0 }, 1, { 0, 1, 0, 1 } },                   // a one-frame sample
        { { 500, 600, 550, 580 }, 100, { 98, 99, 99, 100 } },
    };
    // The ramp's own 10 frames do not matter here, because clampBounds is handed each case's frame
    // count.
    const auto path = write("s.wav", rampWave(10));
    for (const auto& c : cases)
    {
        auto zone = makeZone(path, false, 16);
        zone->record.startFrame = c.in.start;
        zone->record.endFrame = c.in.end;
        zone->record.loopStartFrame = c.in.loopStart;
        zone->record.loopEndFrame = c.in.loopEnd;
        zone->clampBounds(c.frames);
        EXPECT_EQ(zone->record.startFrame, c.out.start) << c.in.start << "/" << c.in.end;
        EXPECT_EQ(zone->record.endFrame, c.out.end);
        EXPECT_EQ(zone->record.loopStartFrame, c.out.loopStart);
        EXPECT_EQ(zone->record.loopEndFrame, c.out.loopEnd);
    }
}

// The 1 ms times are derived at 44100 Hz, which is 44.1 samples, giving a coefficient of 1 -
// exp(-1/44.1). A sustain of -6 dB is 10^(-6/20), about 0.501187. Gains of -29.9 dB and -3 dB add
// to -32.9 dB. Pans of 0.75 and 0.5 add to 1.25 and clamp to fully right. A pan of -0.5 keeps left
// at 1 and halves right.
TEST_F(MZoneTest, DerivedEnvelopeGainAndPan)
{
    const auto path = write("s.wav", rampWave(10));
    MGroup& group = engine.createGroup("G");
    auto zone = makeZone(path, false, 16);
    zone->group = &group;

    // Sustain below 0 dB with no decay gets a 1 ms decay; at 0 dB decay stays off.
    zone->record.sustainDb = -6.0f;
    zone->record.decayMs = 0.0f;
    zone->updateDerived();
    EXPECT_NEAR(zone->decayCoefficient, 1.0f - std::exp(-1.0f / 44.1f), 1e-6f);
    EXPECT_NEAR(zone->sustainLevel, 0.501187f, 1e-5f);
    zone->record.sustainDb = 0.0f;
    zone->updateDerived();
    EXPECT_EQ(zone->decayCoefficient, 0.0f);

    // Release 0: a one-shot keeps no release, anything else gets 1 ms.
    zone->record.releaseMs = 0.0f;
    zone->record.loopMode = ZoneRecord::OneShot;
    zone->updateDerived();
    EXPECT_EQ(zone->releaseCoefficient, 0.0f);
    zone->record.loopMode = ZoneRecord::PlayToEnd;
    zone->updateDerived();
    EXPECT_NEAR(zone->releaseCoefficient, 1.0f - std::exp(-1.0f / 44.1f), 1e-6f);

    // Group gain at -30 dB silences; just above it plays at group plus zone gain.
    zone->record.gainDb = -3.0f;
    group.record.gainDb = -30.0f;
    zone->updateDerived();
    EXPECT_EQ(zone->zoneGain, 0.0f);
    group.record.gainDb = -29.9f;
    zone->updateDerived();
    EXPECT_NEAR(20.0f * std::log10(zone->zoneGain), -32.9f, 1e-3f);

    // Zone and group pan add up and clamp.
    zone->record.pan = 0.75f;
    group.record.pan = 0.5f;
    zone->updateDerived();
    EXPECT_EQ(zone->panRight, 1.0f);
    EXPECT_EQ(zone->panLeft, 0.0f);
    zone->record.pan = -0.5f;
    group.record.pan = 0.0f;
    zone->updateDerived();
    EXPECT_EQ(zone->panLeft, 1.0f);
    EXPECT_EQ(zone->panRight, 0.5f);

    zone->group = nullptr;
}
