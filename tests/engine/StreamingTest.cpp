// Streaming voices against memory voices, and the worker that feeds them.

#include "EngineFixture.h"

#include "engine/MEngineWorker.h"
#include "voices/MVoice.h"

#include <filesystem>
#include <random>

using namespace enginetest;

namespace
{
// A long mono 16-bit WAVE of noise (no two blocks alike), optionally looped.
Bytes noiseWave(int frames, std::optional<std::pair<int32_t, int32_t>> loop = {})
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> value(-20000, 20000);
    Bytes data;
    for (int i = 0; i < frames; ++i)
        testimage::appendLE(data, static_cast<int16_t>(value(random)));
    return testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, loop), testimage::chunk("data", data) });
}

std::unique_ptr<MZone> playableZone(MInstrument& engine, const std::string& wave)
{
    auto zone = std::make_unique<MZone>(engine, wave, nullptr, 0);
    EXPECT_TRUE(zone->isLoaded());
    zone->record.highKey = 127;
    zone->record.highVelocity = 127;
    return zone;
}

class StreamingTest : public testimage::TempFolder
{
protected:
    // Renders the same notes on a fresh engine, streamed or from memory, offline.
    // settingAfterwards: the streaming setting changed once the pool and zone exist,
    // as a restored chunk or a damaged file may do.
    std::vector<float> renderNotes(const std::string& wave, bool streaming, int preload, std::initializer_list<int> keys,
                                   int samples, std::optional<bool> settingAfterwards = {}, int32_t zoneFlags = 0, int releaseAt = -1)
    {
        MInstrument engine;
        engine.settings.streaming = streaming ? 1 : 0;
        engine.settings.preloadFrames = preload;
        engine.settings.interpolation = 2;
        engine.createVoices();
        engine.clearInstrument();
        engine.setSampleRate(44100.0f);
        engine.setNonRealtime(true);
        MGroup& group = engine.createGroup("G");
        engine.activateGroup(&group);
        group.record.roundRobinMode = GroupRecord::Stack;
        auto zone = playableZone(engine, wave);
        if (zoneFlags != 0)
        {
            // As an instrument file's record: read after the zone opened, then its memory refilled.
            zone->record.flags = zoneFlags;
            zone->record.releaseMs = 1000.0f;
            zone->refreshBounds();
        }
        group.addZone(std::move(zone));
        if (settingAfterwards)
            storeField(engine.settings.streaming, *settingAfterwards ? 1 : 0);
        for (int key : keys)
            engine.pushMidiEvent(0x90, 0, key, 100, 0);

        std::vector<float> out, left(512), right(512);
        float* channels[] = { left.data(), right.data() };
        while (static_cast<int>(out.size()) < samples)
        {
            if (static_cast<int>(out.size()) == releaseAt)
                for (int key : keys)
                    engine.pushMidiEvent(0x80, 0, key, 0, 100);
            engine.render(channels, 2, 512);
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }
};
} // namespace

TEST_F(StreamingTest, OfflineStreamedRenderEqualsTheMemoryRender)
{
    const auto wave = write("long.wav", noiseWave(44100 * 30));
    const int length = 44100 * 30;
    // Unison, an octave up and an octave down together, with a small ring so that
    // the halves turn over many times.
    const auto memory = renderNotes(wave, false, 44100, { 60, 72 }, length);
    const auto streamed = renderNotes(wave, true, 4096, { 60, 72 }, length);
    ASSERT_EQ(memory.size(), streamed.size());
    std::size_t firstDifference = memory.size();
    for (std::size_t i = 0; i < memory.size(); ++i)
        if (memory[i] != streamed[i])
        {
            firstDifference = i;
            break;
        }
    EXPECT_EQ(firstDifference, memory.size()) << "streamed and memory renders differ from sample " << firstDifference;
    EXPECT_GT(peak(streamed, length - 44100), 0.01f) << "the unison note still plays at the end";
}

TEST_F(StreamingTest, AStreamingPoolStreamsWhateverTheSettingSaysLater)
{
    // Streaming voices once read past their ring (uninitialised frames, runaway
    // output) and waited for a worker that no longer served them (an offline hang).
    const auto wave = write("long.wav", noiseWave(44100 * 5));
    const int length = 44100 * 5;
    const auto memory = renderNotes(wave, false, 44100, { 60, 67 }, length);
    const auto streamed = renderNotes(wave, true, 4096, { 60, 67 }, length, false);
    EXPECT_EQ(memory, streamed);
}

TEST_F(StreamingTest, LoopsShorterThanAHalfStreamLikeMemory)
{
    // Loop of 1000 frames from frame 300, halves of 4096: each block holds several
    // passes of the loop, and the head itself runs past the loop end.
    const auto wave = write("loop.wav", noiseWave(2000, std::make_pair(300, 1300)));
    const auto memory = renderNotes(wave, false, 4096, { 60, 72 }, 44100);
    const auto streamed = renderNotes(wave, true, 4096, { 60, 72 }, 44100);
    EXPECT_EQ(memory, streamed);
}

TEST_F(StreamingTest, LoopUntilReleaseStreamsLikeMemory)
{
    // Let go after many passes of the loop: the ring leaves it where its stream next
    // wraps and goes on with the tail and then the file. Halves of 512 frames: the
    // tail, and the blocks after it, turn over several times before the sample ends.
    // Whole increments: the positions are exact and read whole frames, as in memory.
    const auto wave = write("sustain.wav", noiseWave(12000, std::make_pair(700, 1999)));
    for (int releaseAt : { 512 * 20, 512 * 21 })
    {
        const auto memory = renderNotes(wave, false, 512, { 60, 72 }, 44100, {}, ZoneRecord::LoopUntilRelease, releaseAt);
        const auto streamed = renderNotes(wave, true, 512, { 60, 72 }, 44100, {}, ZoneRecord::LoopUntilRelease, releaseAt);
        const auto looped = renderNotes(wave, false, 512, { 60, 72 }, 44100, {}, 0, releaseAt);

        ASSERT_EQ(memory.size(), streamed.size());
        float largest = 0.0f;
        for (std::size_t i = 0; i < memory.size(); ++i)
        {
            largest = std::max(largest, std::fabs(memory[i] - streamed[i]));
        }
        EXPECT_LE(largest, 1e-6f) << "released at " << releaseAt;
        EXPECT_NE(memory, looped) << "the release plays past the loop";
        EXPECT_GT(peak(memory, static_cast<std::size_t>(releaseAt) + 3000, static_cast<std::size_t>(releaseAt) + 4000), 0.01f);
    }
}

TEST_F(StreamingTest, AMemoryInstrumentNeverReadsTheDiskAfterLoading)
{
    const auto wave = write("gone.wav", noiseWave(44100));
    MInstrument engine;
    engine.settings.streaming = 0;
    engine.createVoices();
    engine.clearInstrument();
    MGroup& group = engine.createGroup("G");
    engine.activateGroup(&group);
    group.addZone(playableZone(engine, wave));
    std::filesystem::remove(wave);

    for (int i = 0; i < 50; ++i)
        MEngineWorker::signal();
    engine.pushMidiEvent(0x90, 0, 60, 127, 0);
    std::vector<float> left(44100), right(44100);
    float* channels[] = { left.data(), right.data() };
    engine.render(channels, 2, 44100);
    EXPECT_GT(peak(left, 44000), 0.1f) << "the whole sample plays from memory";
}

TEST(EngineWorker, OneWorkerServesEveryEngineWhileAnyLives)
{
    ASSERT_EQ(MEngineWorker::clientCount(), 0) << "no engine outlives its test";
    EXPECT_FALSE(MEngineWorker::isRunning());
    {
        auto first = std::make_unique<MInstrument>();
        auto second = std::make_unique<MInstrument>();
        EXPECT_TRUE(MEngineWorker::isRunning());
        EXPECT_EQ(MEngineWorker::clientCount(), 2);
        first.reset();
        EXPECT_TRUE(MEngineWorker::isRunning());
        EXPECT_EQ(MEngineWorker::clientCount(), 1);
    }
    EXPECT_FALSE(MEngineWorker::isRunning());
    MInstrument again;
    EXPECT_TRUE(MEngineWorker::isRunning());

    // Far more signals than the semaphore counts are dropped, not undefined.
    for (int i = 0; i < 5000; ++i)
        MEngineWorker::signal();
}
