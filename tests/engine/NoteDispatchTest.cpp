// Note dispatch rules measured through the engine: modes, glide, choke groups,
// fixed velocity, controllers and the LFO's gain and pan targets.

#include "EngineFixture.h"

#include "voices/MVoice.h"

using namespace enginetest;

// Adds nothing to EngineTest; each test below uses its engine, its group and its helpers (addZone,
// noteOn, noteOff, controller, render) directly.
class NoteDispatchTest : public EngineTest
{
};

namespace
{
// Counts voices that are active and not releasing, so a voice still fading out after a note-off, a
// choke or a reset does not count as sounding.
int soundingVoices(const MInstrument& engine)
{
    int count = 0;
    for (int v = 0; v < engine.voiceCount(); ++v)
        count += engine.voice(v)->isActive() && !engine.voice(v)->isReleasing() ? 1 : 0;
    return count;
}
} // namespace

TEST_F(NoteDispatchTest, MonoGlidesLinearlyToTheNewKey)
{
    engine.setSampleRate(48000.0f);
    addZone(sineWave(100, 40));
    // polyMode 1 is the mono mode: the second key gets a voice of its own that glides from the
    // held key's pitch, and the first voice is killed.
    engine.settings.polyMode = 1;
    engine.settings.glideTime = 100.0f;
    noteOn(60);
    render(1000);
    noteOn(72, 127, 0);
    render(1);
    // The new voice starts an octave low (at the last key's pitch) and reaches its
    // own pitch after 100 ms = 4800 samples, moving linearly in between.
    const MVoice* gliding = nullptr;
    for (int v = 0; v < engine.voiceCount(); ++v)
        if (engine.voice(v)->isActive() && engine.voice(v)->note() == 72)
            gliding = engine.voice(v);
    ASSERT_NE(gliding, nullptr);
    // 44100 over the 48 kHz output for the rates, times 2 for the octave from 60 to 72, is 1.8375
    // per output sample; the glide starts at half of that, 0.91875.
    const double finalIncrement = 44100.0 / 48000.0 * 2.0;
    EXPECT_NEAR(gliding->increment(), finalIncrement / 2.0, 1e-3);
    // One sample has passed already, so after 2399 more the voice is 2400 samples, half of the
    // 4800-sample glide, in. Linearly that is 0.91875 + 0.5 × 0.91875 ≈ 1.378, three quarters of
    // the final increment.
    render(2399);
    EXPECT_NEAR(gliding->increment(), finalIncrement * 0.75, 2e-3) << "half way";
    // 2400 + 2500 = 4900 samples is past the 4800 of the glide, so the increment must sit on its
    // final value.
    render(2500);
    EXPECT_NEAR(gliding->increment(), finalIncrement, 1e-4);
    EXPECT_EQ(soundingVoices(engine), 1) << "mono: the first note was killed";
}

TEST_F(NoteDispatchTest, LegatoRetunesTheSoundingVoice)
{
    addZone(sineWave(100, 40));
    // polyMode 2 keeps the sounding voice and retunes it; voice(0) is the one the first note took.
    engine.settings.polyMode = 2;
    noteOn(60);
    render(500);
    const MVoice* voice = engine.voice(0);
    const double position = voice->position();
    noteOn(67);
    render(1);
    EXPECT_EQ(voice->note(), 67);
    // A new voice would start from the sample's beginning, so a position beyond the one read
    // before the second note shows that the same voice carried on.
    EXPECT_GT(voice->position(), position) << "same voice, same sample, position continues";
    // Seven semitones above the held key with no glide time gives 2^(7/12) ≈ 1.4983 from the first
    // rendered sample on.
    EXPECT_NEAR(voice->increment(), std::pow(2.0, 7.0 / 12.0), 1e-3) << "no glide time: the pitch jumps";
    EXPECT_EQ(soundingVoices(engine), 1);
}

TEST_F(NoteDispatchTest, ChokeGroupsSilenceEachOther)
{
    // constantWave(16384) plays at 0.5 and constantWave(8192) at 0.25; the open zone covers keys
    // 0–59 and the closed one keys 60–127.
    MZone& open = addZone(constantWave(16384), 0, 59);
    MZone& closed = addZone(constantWave(8192), 60, 127);
    open.record.chokeGroup = 5;
    closed.record.chokeGroup = 5;
    // Had the choke used this 500 ms release, the open zone would still add close to 0.5 at sample
    // 150, so a value of 0.25 there shows the choke's own short fade.
    open.record.releaseMs = 500.0f;
    // The records were edited after addZone, so the group must refresh what it derives from them
    // before the notes.
    group->updateZones();
    noteOn(40);
    render(200);
    noteOn(70);
    auto [left, unused] = render(200);
    EXPECT_NEAR(left[150], 0.25f, 1e-3f) << "the open hi-hat fades in 44 samples, only the closed one remains";
}

TEST_F(NoteDispatchTest, FixedVelocityPlaysEveryNoteAtOneLevelButChoosesByThePlayedOne)
{
    // Two velocity layers on the same keys: velocities 0–63 play the 0.5 wave, and velocities
    // 64–127 play the 0.25 one.
    addZone(constantWave(16384), 0, 127, 0, 63);
    addZone(constantWave(8192), 0, 127, 64, 127);
    engine.settings.fixedVelocity = 127;
    // Velocity 10 still picks the soft layer, yet with fixed velocity 127 that layer plays at its
    // full 0.5, not at a velocity-10 level.
    noteOn(60, 10);
    auto [soft, unused] = render(100);
    EXPECT_NEAR(soft[50], 0.5f, 1e-4f) << "soft layer, full level";
    noteOff(60);
    // The soft note's release must be over before the second note, or its tail would add to
    // loud[50].
    render(500);
    noteOn(60, 100);
    auto [loud, unused2] = render(100);
    EXPECT_NEAR(loud[50], 0.25f, 1e-4f);
}

TEST_F(NoteDispatchTest, ExpressionAndVolumeControllers)
{
    addZone(constantWave(16384));
    // Expression is set to 0 before the note; the 8000 samples let the slewed gain settle on its
    // target.
    controller(11, 0);
    noteOn(60);
    auto [quiet, unused] = render(8000);
    EXPECT_NEAR(decibels(quiet.back() / 0.5f), -30.0f, 0.05f) << "expression 0 lowers the target by 30 dB, slewed";
    controller(7, 127);
    auto [restored, unused2] = render(200);
    EXPECT_NEAR(restored.back(), 0.5f, 1e-4f) << "volume re-applies the gain setting";
    // Volume 0 lands at -60 dB below full level, where expression 0 gave -30 dB.
    controller(7, 0);
    auto [silent, unused3] = render(200);
    EXPECT_NEAR(decibels(silent.back() / 0.5f), -60.0f, 0.05f);
}

TEST_F(NoteDispatchTest, LfoDrivesExpressionAndPan)
{
    addZone(constantWave(16384));
    // Expression is the LFO target here, with depth source 0 and depth 0; applySettings makes the
    // values take effect before the note.
    engine.settings.lfoTarget = 2;
    engine.settings.lfoDepthSource = 0;
    engine.settings.lfoDepth = 0.0f;
    engine.applySettings();
    noteOn(60);
    auto [half, unused] = render(1000);
    EXPECT_NEAR(half[500], 0.25f, 1e-4f) << "depth 0 on expression: master gain 0.5";

    // Now the LFO drives pan at full depth and 10 Hz, so the 44100 / 10 = 4410 samples rendered
    // below are one LFO period.
    engine.settings.lfoTarget = 3;
    engine.settings.lfoDepth = 1.0f;
    engine.settings.lfoShape = 3;
    engine.settings.lfoRate = 10.0f;
    engine.applySettings();
    auto [left, right] = render(44100 / 10);
    int hardLeft = 0, hardRight = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // A sample counts as hard left when the right channel is exactly 0 and the left is near
        // the wave's full 0.5, and the other way round for hard right.
        hardLeft += right[i] == 0.0f && left[i] > 0.49f;
        hardRight += left[i] == 0.0f && right[i] > 0.49f;
    }
    // More than 2000 of the 4410 samples at each side means the shape rests at each extreme for
    // most of its half period.
    EXPECT_GT(hardLeft, 2000);
    EXPECT_GT(hardRight, 2000);
    // Only the target changes, with no applySettings and no render, and settings.pan still holds
    // the extreme the LFO wrote into it.
    engine.settings.lfoTarget = 0;
    EXPECT_TRUE(engine.settings.pan == 1.0f || engine.settings.pan == -1.0f) << "the pan stays where the LFO left it";
}

TEST_F(NoteDispatchTest, ControllerResetKillsNotesAndLeavesVolumeAlone)
{
    addZone(constantWave(16384));
    controller(7, 100);
    noteOn(60);
    render(100);
    // Controller 121 resets the controllers while the note is held.
    controller(121, 0);
    render(100); // the reset is queued for the next block
    render(200);
    EXPECT_EQ(soundingVoices(engine), 0);
    // CC 7 keeps the 100 set before the reset, and controller 123 still reads 0.
    EXPECT_EQ(engine.controllerValue(7), 100);
    EXPECT_EQ(engine.controllerValue(123), 0);
}

TEST_F(NoteDispatchTest, DataBytesAboveSevenBitsAreMaskedNeverUsedWhole)
{
    addZone(constantWave(16384));
    // Every data byte with its top bit set, as a damaged MIDI stream delivers them.
    engine.pushMidiEvent(0x90, 17, 60 + 128, 100 + 128, 0);
    // Controller number 135 masks to 7 and value 255 to 127. The aftertouch and bend below, with
    // both bytes at 255, must not disturb the note.
    engine.pushMidiEvent(0xB0, 0, 7 + 128, 255, 0);
    engine.pushMidiEvent(0xA0, 0, 255, 255, 0);
    engine.pushMidiEvent(0xE0, 0, 255, 255, 0);
    // Program 200 masks to 200 & 127 = 72.
    engine.pushMidiEvent(0xC0, 0, 200, 0, 0);
    render(256);
    EXPECT_EQ(engine.controllerValue(7), 127);
    EXPECT_EQ(engine.program(), 200 & 127);
    // Exactly one voice sounds, and it plays the masked key 60 rather than 188.
    ASSERT_EQ(soundingVoices(engine), 1);
    for (int v = 0; v < engine.voiceCount(); ++v)
        if (engine.voice(v)->isActive())
        {
            EXPECT_EQ(engine.voice(v)->note(), 60);
        }
}
