// Notes played through the engine and measured at its output: pitch, level,
// timing, loops, envelopes, stealing, round robin and key switches.

#include "EngineFixture.h"

#include "voices/MVoice.h"

using namespace enginetest;

class VoiceRenderTest : public EngineTest
{
};

TEST_F(VoiceRenderTest, NotesSoundAtTheirPitch)
{
    // A 441 Hz sine (100 frames a period) with root key 60.
    struct Case { int key; int rootKey; float fineTune; float groupTune; int bend; double expectedHz; };
    const Case cases[] = {
        { 60, 60, 0, 0, 8192, 441.0 },
        { 72, 60, 0, 0, 8192, 882.0 },
        { 48, 60, 0, 0, 8192, 220.5 },
        { 60, 67, 0, 0, 8192, 441.0 * std::pow(2.0, -7.0 / 12.0) },
        { 60, 60, 50, 0, 8192, 441.0 * std::pow(2.0, 0.5 / 12.0) },
        { 60, 60, 0, -12, 8192, 220.5 },
        { 60, 60, 0, 0, 16383, 441.0 * std::pow(2.0, (2.0 * (16383.0 / 8192.0 - 1.0)) / 12.0) },
        { 60, 60, 0, 0, 0, 441.0 * std::pow(2.0, -2.0 / 12.0) },
    };
    MZone& zone = addZone(sineWave(100, 40));
    for (const auto& c : cases)
    {
        zone.record.rootKey = c.rootKey;
        zone.record.fineTuneCents = c.fineTune;
        group->record.tuneSemitones = c.groupTune;
        engine.pushMidiEvent(0xE0, 0, c.bend & 0x7f, c.bend >> 7, 0);
        noteOn(c.key);
        const auto [left, right] = render(8192);
        noteOff(c.key);
        render(4096);
        // Pitch bend slews 0.01 a sample; measure once it has arrived.
        EXPECT_NEAR(measureFrequency(left, 2048, 44100.0), c.expectedHz, c.expectedHz * 0.002)
            << "key " << c.key << " root " << c.rootKey << " fine " << c.fineTune << " group " << c.groupTune << " bend " << c.bend;
    }
}

TEST_F(VoiceRenderTest, LevelsFollowVelocityGainAndPan)
{
    // A constant 0.5 sample: the output is 0.5 times every gain on the way.
    struct Case { int velocity; int curve; float zoneGain; float groupGain; float pan; float expectedLeftDb; float expectedRightDb; };
    const Case cases[] = {
        { 127, 0, 0, 0, 0, -6.02f, -6.02f },
        { 64, 0, 0, 0, 0, -6.02f + (0.753333f * 48.0f - 48.0f), -6.02f + (0.753333f * 48.0f - 48.0f) },
        { 64, 2, 0, 0, 0, -6.02f + (64.0f / 127.0f * 48.0f - 48.0f), -6.02f + (64.0f / 127.0f * 48.0f - 48.0f) },
        { 127, 0, -6, -3, 0, -15.02f, -15.02f },
        { 127, 0, 0, 0, -0.5f, -6.02f, -12.04f },
        { 127, 0, 0, 0, 0.75f, -18.06f, -6.02f },
    };
    MZone& zone = addZone(constantWave(16384));
    for (const auto& c : cases)
    {
        engine.settings.velocityCurve = c.curve;
        zone.record.gainDb = c.zoneGain;
        zone.record.pan = c.pan;
        group->record.gainDb = c.groupGain;
        group->updateZones();
        noteOn(60, c.velocity);
        const auto [left, right] = render(2000);
        noteOff(60);
        render(2000);
        EXPECT_NEAR(decibels(left[1000]), c.expectedLeftDb, 0.05f) << "velocity " << c.velocity << " pan " << c.pan;
        EXPECT_NEAR(decibels(right[1000]), c.expectedRightDb, 0.05f) << "velocity " << c.velocity << " pan " << c.pan;
    }
}

TEST_F(VoiceRenderTest, EventsLandOnTheirSamples)
{
    MZone& zone = addZone(constantWave(16384));
    zone.record.releaseMs = 0.0f;
    group->updateZones();
    noteOn(60, 127, 10);
    noteOff(60, 300);
    const auto [left, right] = render(512);
    EXPECT_EQ(firstNonZero(left), 10u);
    EXPECT_NEAR(left[299], 0.5f, 1e-4f) << "still sustaining before the note-off";
    EXPECT_LT(left[302], 0.5f) << "releasing from the note-off's sample";
    EXPECT_EQ(left[400], 0.0f) << "a 1 ms release has ended";

    // An event positioned past the block is dispatched at its last sample.
    noteOn(60, 127, 5000);
    const auto [late, unused] = render(64, 64);
    EXPECT_EQ(firstNonZero(late), 63u);
}

TEST_F(VoiceRenderTest, LoopsPlaySeamlessly)
{
    // 40 periods of a 100-frame sine looped end to end: across many loop passes at a
    // non-integer increment, the output stays a clean sine.
    addZone(sineWave(100, 40));
    for (int kernel : { 0, 1, 2 })
    {
        engine.settings.interpolation = kernel;
        noteOn(61);
        const auto [left, right] = render(44100);
        noteOff(61);
        render(1000);
        const double step = 2.0 * std::numbers::pi * 441.0 * std::pow(2.0, 1.0 / 12.0) / 44100.0;
        float largestJump = 0.0f;
        for (std::size_t i = 1000; i < left.size(); ++i)
            largestJump = std::max(largestJump, std::fabs(left[i] - left[i - 1]));
        // A loop one frame off, or a jump at the wrap, would at least double the step;
        // the four-point kernels read a little past the loop end, as they do anywhere.
        EXPECT_LT(largestJump, 0.5f * step * 1.25f) << "kernel " << kernel;
        EXPECT_GT(peak(left, 1000), 0.49f) << "kernel " << kernel;
    }
}

TEST_F(VoiceRenderTest, LongNotesKeepTheirPrecision)
{
    // A minute-long sine played a semitone above its root: the position grows all
    // the while, and the sound after 50 s must be as clean as after one.
    Bytes data;
    constexpr int period = 100, frames = 60 * 44100;
    for (int i = 0; i < frames; ++i)
        testimage::appendLE(data, static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * (i % period) / period))));
    addZone(testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60), testimage::chunk("data", data) }));
    engine.settings.interpolation = 2;
    const double hz = 441.0 * std::pow(2.0, 1.0 / 12.0);
    constexpr int window = 8820;
    noteOn(61);
    render(44100 - window, 4096);
    const double early = sineSignalToNoise(render(window, 4096).first, 0, window, hz, 44100.0);
    render(49 * 44100 - window, 4096);
    const double late = sineSignalToNoise(render(window, 4096).first, 0, window, hz, 44100.0);
    EXPECT_GT(early, 60.0);
    EXPECT_GT(late, early - 3.0) << "after 1 s " << early << " dB, after 50 s " << late << " dB";
}

TEST_F(VoiceRenderTest, InterpolationAtTheLoopEndReadsTheLoopStart)
{
    // Frames after the loop end hold something else: a voice that read them across
    // the wrap would spike there.
    Bytes data;
    constexpr int period = 100, loopFrames = period * 40;
    for (int i = 0; i < loopFrames; ++i)
        testimage::appendLE(data, static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * i / period))));
    for (int i = 0; i < 8; ++i)
        testimage::appendLE(data, static_cast<int16_t>(30000));
    MZone& zone = addZone(testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, std::make_pair(0, loopFrames - 1)),
                                                 testimage::chunk("data", data) }));
    zone.record.loopStartFrame = 0;
    zone.record.loopEndFrame = loopFrames;
    const double hz = 441.0 * std::pow(2.0, 1.0 / 12.0);
    for (int kernel : { 1, 2 })
    {
        engine.settings.interpolation = kernel;
        noteOn(61);
        const auto left = render(44100).first;
        noteOff(61);
        render(1000);
        EXPECT_GT(sineSignalToNoise(left, 4410, 35280, hz, 44100.0), 60.0) << "kernel " << kernel;
    }
}

TEST_F(VoiceRenderTest, ASingleCycleLoopToTheFileEndPlaysInTune)
{
    // One 100-frame cycle, the file's whole length, looped ("smpl" names frame 99 as
    // the loop's last): 441 Hz with no kink at the wrap.
    Bytes data;
    for (int i = 0; i < 100; ++i)
        testimage::appendLE(data, static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * i / 100.0))));
    addZone(testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, std::make_pair(0, 99)), testimage::chunk("data", data) }));
    engine.settings.interpolation = 2;
    noteOn(60);
    const auto left = render(44100).first;
    EXPECT_NEAR(measureFrequency(left, 4410, 44100.0), 441.0, 0.01);
    EXPECT_GT(sineSignalToNoise(left, 4410, 35280, 441.0, 44100.0), 70.0);
}

TEST_F(VoiceRenderTest, EnvelopeStagesTakeAboutTheirTimeConstants)
{
    MZone& zone = addZone(constantWave(16384));
    zone.record.attackMs = 10.0f;   // 441 samples
    zone.record.releaseMs = 20.0f;  // 882 samples
    zone.record.decayMs = 5.0f;
    zone.record.sustainDb = -6.0f;
    group->updateZones();

    noteOn(60);
    auto [left, unused] = render(4410);
    std::size_t attackEnd = 0;
    while (attackEnd < left.size() && left[attackEnd] < 0.5f * 0.999f)
        ++attackEnd;
    EXPECT_NEAR(static_cast<double>(attackEnd), 441.0, 5.0);
    EXPECT_NEAR(decibels(left.back() / 0.5f), -6.0f, 0.1f) << "decays to the sustain level";

    noteOff(60);
    auto [released, unused2] = render(4410);
    std::size_t releaseEnd = 0;
    while (releaseEnd < released.size() && released[releaseEnd] != 0.0f)
        ++releaseEnd;
    // The release aims below zero: from the sustain level s it ends after
    // ln((s + 0.587) / 0.587) time constants.
    EXPECT_NEAR(static_cast<double>(releaseEnd), 882.0 * std::log((0.501187 + 0.5873016) / 0.5873016), 5.0);

    // Attack 0: full level from the first sample.
    zone.record.attackMs = 0.0f;
    zone.record.sustainDb = 0.0f;
    group->updateZones();
    noteOn(60);
    auto [instant, unused3] = render(4);
    EXPECT_NEAR(instant[0], 0.5f, 1e-4f);
}

// The delay holds the level at 0 while the sample runs on, then the attack starts;
// a note let go during the delay is over, unless the pedal holds it.
TEST_F(VoiceRenderTest, EnvelopeDelayKeepsTheNoteSilentBeforeItsAttack)
{
    struct Case { const char* what; int frames; bool pedal; int noteOffAt; std::size_t firstSound; };
    const Case cases[] = {
        { "held", 44100, false, -1, 441 },
        { "let go during the delay", 44100, false, 100, SIZE_MAX },
        { "let go during the delay, pedal down", 44100, true, 100, 441 },
        { "a sample that ends within the delay", 300, false, -1, SIZE_MAX },
    };
    for (const auto& c : cases)
    {
        engine.clearInstrument();
        group = &engine.createGroup("Test");
        engine.activateGroup(group);
        MZone& zone = addZone(constantWave(16384, c.frames));
        zone.record.delayMs = 10.0f; // 441 samples
        zone.record.loopMode = ZoneRecord::PlayToEnd;
        group->updateZones();
        controller(64, c.pedal ? 127 : 0);
        noteOn(60, 127, 5);
        if (c.noteOffAt >= 0)
            noteOff(60, c.noteOffAt);
        // Blocks of 100: the delay ends inside a block.
        const auto [left, unused] = render(2000, 100);
        const std::size_t sounding = firstNonZero(left);
        EXPECT_EQ(sounding, c.firstSound == SIZE_MAX ? left.size() : c.firstSound + 5) << c.what;
        if (c.firstSound != SIZE_MAX)
        {
            EXPECT_NEAR(left[sounding], 0.5f, 1e-4f) << c.what << ": attack 0 reaches full level at once";
        }
        controller(64, 0);
        noteOff(60);
        render(1000);
        for (int v = 0; v < engine.voiceCount(); ++v)
            EXPECT_FALSE(engine.voice(v)->isActive()) << c.what;
    }
}

// A loop until release: 0.5 in the loop (frames 200..999), 0.25 after it (to frame
// 1499). Held, by the key or the pedal, the note loops; let go, it leaves the loop at
// its end and plays the rest of the sample through its release.
TEST_F(VoiceRenderTest, LoopUntilReleaseLoopsWhileHeldAndPlaysOnWhenLetGo)
{
    Bytes data;
    for (int i = 0; i < 1500; ++i)
        testimage::appendLE(data, static_cast<int16_t>(i < 1000 ? 16384 : 8192));
    const auto wave = testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, std::make_pair(200, 999)), testimage::chunk("data", data) });
    struct Case { const char* what; int32_t flags; bool pedal; bool sustainedAfterRelease; };
    const Case cases[] = {
        { "loop until release", ZoneRecord::LoopUntilRelease, false, false },
        { "loop until release, pedal down", ZoneRecord::LoopUntilRelease, true, true },
        { "forward loop", 0, false, true },
    };
    for (const auto& c : cases)
    {
        engine.clearInstrument();
        group = &engine.createGroup("Test");
        engine.activateGroup(group);
        MZone& zone = addZone(wave);
        zone.record.flags = c.flags;
        zone.record.releaseMs = 2000.0f;
        group->updateZones();
        controller(64, c.pedal ? 127 : 0);
        noteOn(60);
        auto [held, unused] = render(5000);
        EXPECT_NEAR(held.back(), 0.5f, 1e-4f) << c.what << ": loops while held";
        noteOff(60, 0);
        auto [released, unused2] = render(3000);
        // Within 800 frames the position passes the loop end.
        const float after = released[900];
        if (c.sustainedAfterRelease)
        {
            EXPECT_GT(after, 0.25f) << c.what << ": still in the loop";
            EXPECT_GT(released.back(), 0.0f) << c.what;
        }
        else
        {
            EXPECT_LT(after, 0.25f) << c.what << ": the rest of the sample";
            EXPECT_GT(after, 0.2f) << c.what << ": the rest of the sample";
            EXPECT_EQ(released.back(), 0.0f) << c.what << ": ends with the sample";
        }
        controller(64, 0);
        render(200000, 4096);
    }
}

// The hold keeps full level after the attack for its time, then the decay starts; a
// note let go during the hold releases from full level at once, unless the pedal
// holds it on.
TEST_F(VoiceRenderTest, EnvelopeHoldKeepsFullLevelBeforeTheDecay)
{
    struct Case { const char* what; bool pedal; int noteOffAt; };
    const Case cases[] = {
        { "held", false, -1 },
        { "let go during the hold", false, 60 },
        { "let go during the hold, pedal down", true, 60 },
    };
    constexpr int start = 5;
    constexpr int holdEnd = start + 1 + 441; // the first sample of the decay
    for (const auto& c : cases)
    {
        engine.clearInstrument();
        group = &engine.createGroup("Test");
        engine.activateGroup(group);
        MZone& zone = addZone(constantWave(16384, 44100));
        zone.record.holdMs = 10.0f; // 441 samples
        zone.record.decayMs = 5.0f;
        zone.record.sustainDb = -12.0f;
        zone.record.releaseMs = 20.0f;
        group->updateZones();
        controller(64, c.pedal ? 127 : 0);
        noteOn(60, 127, start);
        if (c.noteOffAt >= 0)
            noteOff(60, c.noteOffAt);
        // Blocks of 100: the hold ends inside a block.
        const auto [left, unused] = render(2000, 100);
        const float full = left[start];
        EXPECT_NEAR(full, 0.5f, 1e-4f) << c.what << ": attack 0 reaches full level at once";
        const bool released = c.noteOffAt >= 0 && !c.pedal;
        const int steadyUntil = released ? c.noteOffAt : holdEnd;
        for (int i = start; i < steadyUntil; ++i)
            ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(i)], full) << c.what << " at " << i;
        EXPECT_LT(left[static_cast<std::size_t>(steadyUntil)], full) << c.what;
        if (released)
        {
            // From full level, as the release runs from any stage.
            EXPECT_GT(left[static_cast<std::size_t>(steadyUntil)], 0.99f * full) << c.what;
            EXPECT_LT(left[holdEnd], 0.5f * full) << c.what << ": no hold after the note-off";
        }
        else
        {
            EXPECT_NEAR(decibels(left.back() / full), -12.0f, 0.1f) << c.what << ": decays to the sustain level";
        }
        controller(64, 0);
        noteOff(60);
        render(4000);
        for (int v = 0; v < engine.voiceCount(); ++v)
            EXPECT_FALSE(engine.voice(v)->isActive()) << c.what;
    }
}

TEST_F(VoiceRenderTest, StealingTheOldestVoiceFadesItInAbout44Samples)
{
    engine.settings.voiceCount = 2;
    engine.createVoices();
    MZone& low = addZone(constantWave(16384), 0, 60);
    MZone& high = addZone(constantWave(-16384), 61, 127);
    (void) low;
    (void) high;
    noteOn(40);
    render(100);
    noteOn(50);
    render(100);
    noteOn(70); // both voices sound: the first note's voice fades, then plays the new one
    auto [left, unused] = render(200);

    std::size_t turned = 0;
    while (turned < left.size() && left[turned] > 0.0f)
        ++turned;
    EXPECT_NEAR(static_cast<double>(turned), 44.0, 3.0);
    EXPECT_NEAR(left[150], 0.0f, 1e-4f) << "the second note and the new one cancel";
    EXPECT_EQ(engine.voice(0)->note(), 70);
    EXPECT_EQ(engine.voice(1)->note(), 50);
}

TEST_F(VoiceRenderTest, AChordLargerThanThePoolPlaysItsLastNotesAndNothingHangs)
{
    // Two voices, chords struck in one sample: a voice already being stolen is never
    // stolen again, so the last two notes sound, and their note-offs end everything.
    for (int chord : { 4, 5 })
    {
        SCOPED_TRACE(chord);
        engine.settings.voiceCount = 2;
        engine.createVoices();
        if (group->zoneCount() == 0)
            addZone(constantWave(16384));
        for (int k = 0; k < chord; ++k)
            noteOn(60 + k);
        render(2000);
        std::vector<int> sounding;
        for (int v = 0; v < engine.voiceCount(); ++v)
            if (engine.voice(v)->isActive())
                sounding.push_back(engine.voice(v)->note());
        std::sort(sounding.begin(), sounding.end());
        EXPECT_EQ(sounding, (std::vector<int> { 60 + chord - 2, 60 + chord - 1 }));
        noteOff(60 + chord - 2);
        noteOff(60 + chord - 1);
        const auto left = render(10000).first;
        EXPECT_EQ(peak(left, 8000), 0.0f) << "no note hangs";
    }
}

TEST_F(VoiceRenderTest, NoVoiceOutlivesItsZone)
{
    // One voice, mid-steal, while the test group's zone is freed (keys up to 60; the
    // other group's zone, keys from 61, stays). Whichever zone it plays and whichever
    // it has queued, the voice ends up silent and holds no pointer to the freed zone.
    struct Case { int played; int queued; };
    MGroup& other = engine.createGroup("Other");
    engine.activateGroup(&other);
    addZone(constantWave(16384), 61, 127, 0, 127, &other);
    for (const Case c : { Case { 60, 60 }, Case { 61, 60 }, Case { 60, 61 } })
    {
        SCOPED_TRACE(testing::Message() << c.played << " then " << c.queued);
        engine.settings.voiceCount = 1;
        engine.createVoices();
        const MZone* freed = &addZone(constantWave(16384), 0, 60);
        noteOn(c.played);
        render(100);
        noteOn(c.queued);
        render(1);
        ASSERT_TRUE(engine.voice(0)->isPending());
        group->removeAllZones();
        EXPECT_FALSE(engine.voice(0)->isActive());
        EXPECT_NE(engine.voice(0)->zone(), freed);
        EXPECT_EQ(peak(render(2000).first, 0), 0.0f);
    }
}

TEST_F(VoiceRenderTest, ChokedKilledAndStolenOneShotsFadeInsteadOfClicking)
{
    // One-shots with release 0, as a hi-hat pair is made; the sounding one is choked
    // by the other (silent here), stolen by it, or killed: it fades out, it is never
    // cut from 0.5 to nothing in one step.
    struct Case { const char* how; int voices; };
    for (const Case c : { Case { "choke", 8 }, Case { "steal", 1 }, Case { "all sound off", 8 } })
    {
        SCOPED_TRACE(c.how);
        engine.settings.voiceCount = c.voices;
        engine.createVoices();
        if (group->zoneCount() == 0)
        {
            for (auto [level, key] : { std::pair { int16_t(16384), 60 }, std::pair { int16_t(0), 62 } })
            {
                MZone& zone = addZone(constantWave(level, 44100), key, key);
                zone.record.loopMode = ZoneRecord::OneShot;
                zone.record.releaseMs = 0.0f;
            }
        }
        for (int z = 0; z < group->zoneCount(); ++z)
            group->zone(z)->record.chokeGroup = std::string(c.how) == "choke" ? 1 : 0;
        group->updateZones();
        noteOn(60);
        render(100);
        if (std::string(c.how) == "all sound off")
            controller(120, 0);
        else
            noteOn(62);
        const auto left = render(200).first;
        float largestStep = 0.0f;
        for (std::size_t i = 1; i < left.size(); ++i)
            largestStep = std::max(largestStep, std::fabs(left[i] - left[i - 1]));
        EXPECT_LT(largestStep, 0.05f);
        EXPECT_EQ(peak(left, 150), 0.0f) << "gone after the fade";
        controller(120, 0);
        render(2000);
    }
}

TEST_F(VoiceRenderTest, RoundRobinAndKeySwitchesPickTheirZones)
{
    group->record.roundRobinMode = GroupRecord::RoundRobin;
    addZone(constantWave(1000), 60, 60);
    addZone(constantWave(2000), 60, 60);
    addZone(constantWave(3000), 60, 60);
    std::vector<int> levels;
    for (int i = 0; i < 4; ++i)
    {
        noteOn(60);
        auto [left, unused] = render(100);
        levels.push_back(static_cast<int>(std::lround(left[50] * 32768.0f)));
        noteOff(60);
        render(500);
    }
    EXPECT_EQ(levels, (std::vector<int> { 2000, 3000, 1000, 2000 }));

    // Two key-switched articulations over the same keys.
    engine.deactivateAllGroups();
    MGroup& legato = engine.createGroup("Legato");
    MGroup& staccato = engine.createGroup("Staccato");
    legato.record.trigger = GroupRecord::Note;
    legato.record.keySwitchNote = 24;
    staccato.record.trigger = GroupRecord::Note;
    staccato.record.keySwitchNote = 25;
    group->record.muted = 1;
    addZone(constantWave(4000), 60, 60, 0, 127, &legato);
    addZone(constantWave(8000), 60, 60, 0, 127, &staccato);
    for (auto [keySwitch, expected] : { std::pair { 25, 8000 }, std::pair { 24, 4000 } })
    {
        noteOn(keySwitch);
        noteOn(60, 127, 10);
        auto [left, unused] = render(100);
        EXPECT_EQ(std::lround(left[50] * 32768.0f), expected) << "after key switch " << keySwitch;
        noteOff(60);
        render(500);
    }
}

TEST_F(VoiceRenderTest, SustainPedalHoldsNotesUntilReleased)
{
    addZone(constantWave(16384));
    controller(64, 127);
    noteOn(60);
    render(100);
    noteOff(60);
    auto [held, unused] = render(1000);
    EXPECT_NEAR(held.back(), 0.5f, 1e-4f);
    controller(64, 0);
    auto [released, unused2] = render(1000);
    EXPECT_EQ(released.back(), 0.0f);
}

TEST_F(VoiceRenderTest, ReleaseTriggerVelocityFadesWithHoldTime)
{
    // Notes on the main group are silent; the release group plays a constant sample.
    group->record.muted = 1;
    MGroup& release = engine.createGroup("Release");
    engine.activateGroup(&release);
    release.record.releaseTrigger = 1;
    release.record.releaseFadeMs = 1000.0f;
    engine.settings.velocityCurve = 2; // Strong: the level is velocity / 127 x 48 dB - 48 dB
    addZone(constantWave(16384), 0, 127, 0, 127, &release);

    noteOn(60, 100);
    render(11025); // 250 ms
    noteOff(60);
    auto [left, unused] = render(100);
    const float expected = 0.5f * std::pow(10.0f, (static_cast<float>(75) / 127.0f * 48.0f - 48.0f) / 20.0f);
    EXPECT_NEAR(left[50], expected, expected * 0.02f) << "75% of the note-on velocity after a quarter of the fade";
}

TEST_F(VoiceRenderTest, ReleaseTriggerVelocityDoesNotDependOnHowLongTheEngineHasRun)
{
    // A key held exactly 1000 ms of a 2000 ms fade gives the release half the note's
    // velocity, 60 of 120, whenever it is played: velocities from 60 play the
    // positive zone, those below it the negative one.
    group->record.muted = 1;
    MGroup& release = engine.createGroup("Release");
    engine.activateGroup(&release);
    release.record.releaseTrigger = 1;
    release.record.releaseFadeMs = 2000.0f;
    addZone(constantWave(-16384), 0, 127, 0, 59, &release);
    addZone(constantWave(16384), 0, 127, 60, 127, &release);

    for (int ranBefore : { 0, 12, 317170 }) // counted in milliseconds, 12 and 317170 gave 59
    {
        SCOPED_TRACE(ranBefore);
        render(ranBefore);
        noteOn(60, 120, 37);
        render(44100);
        noteOff(60, 37);
        const auto left = render(100).first;
        EXPECT_GT(left[50], 0.0f) << "the release played at velocity 59";
        controller(120, 0);
        render(2000);
    }
}
