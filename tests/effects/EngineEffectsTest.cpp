// The engine's master filter and effects across a rate change, another instrument
// and the last guard: settings follow the new rate, and nothing from before rings on.

#include "../engine/EngineFixture.h"

#include <limits>
#include <thread>

using namespace enginetest;

namespace
{
// Gain in decibels of a biquad for a sine of the given frequency, once settled.
double gainDb(MBiquad filter, double frequency, double rate)
{
    double loudest = 0.0;
    const int n = static_cast<int>(rate);
    for (int i = 0; i < n; ++i)
    {
        const auto y = filter.process(static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate)));
        if (i > n / 2)
            loudest = std::max(loudest, static_cast<double>(std::fabs(y)));
    }
    return 20.0 * std::log10(loudest);
}

// Impulses into the left of the chain every `spacing` samples, for `count` of them:
// the delay at which each comes back on the left, in samples.
std::vector<double> chorusDelays(EffectChain& chain, int spacing, int count)
{
    std::vector<double> delays;
    for (int k = 0; k < count; ++k)
    {
        int at = 0;
        float loudestSample = 0.0f;
        for (int i = 0; i < spacing; ++i)
        {
            float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
            chain.processFrame(l, r);
            // The first echo: later ones come round the cross feedback at a fifth of its level.
            if (i < 400 && std::fabs(l) > loudestSample)
            {
                loudestSample = std::fabs(l);
                at = i;
            }
        }
        delays.push_back(at);
    }
    return delays;
}
} // namespace

class EngineEffects : public EngineTest
{
protected:
    // A loud echo in the delay line: a quarter-second delay fed back hard.
    void fillTheDelay()
    {
        engine.settings.delayEnable = 1;
        engine.settings.delayTime = 0.25f;
        engine.settings.delayFeedback = 0.9f;
        engine.settings.delayMix = 0.5f;
        engine.applySettings();
        for (int i = 0; i < 2000; ++i)
        {
            float l = 1.0f, r = 1.0f;
            engine.effectChain().processFrame(l, r);
        }
    }
};

TEST_F(EngineEffects, ChorusAndMasterFilterFollowARateChange)
{
    engine.settings.filterType = InstrumentSettings::LowPass;
    engine.settings.filterCutoff = 0.25f; // 5015 Hz
    engine.settings.chorusEnable = 1;
    engine.settings.chorusFrequency = 5.0f;
    engine.settings.chorusMod = 1.0f;
    engine.settings.chorusMix = 1.0f;
    engine.applySettings();
    engine.setSampleRate(96000.0f);

    // Q 1: unity gain at the cutoff, about -11 dB an octave above.
    EXPECT_NEAR(gainDb(engine.masterFilter(0), 5015.0, 96000.0), 0.0, 0.2);
    EXPECT_LT(gainDb(engine.masterFilter(1), 10030.0, 96000.0), -9.0);

    // The sweep over one second at 96 kHz, read every 10 ms: five cycles, each
    // crossing the middle of the sweep (201 samples) twice.
    const auto delays = chorusDelays(engine.effectChain(), 960, 100);
    int crossings = 0;
    for (std::size_t i = 1; i < delays.size(); ++i)
        if ((delays[i - 1] < 201.0) != (delays[i] < 201.0))
            ++crossings;
    EXPECT_NEAR(crossings, 10, 1);
}

TEST_F(EngineEffects, AnotherInstrumentDoesNotHearTheLastOnesEchoes)
{
    fillTheDelay();
    // What a load does: the instrument goes, the new one's settings come, with the
    // same delay.
    engine.clearInstrument();
    engine.applySettings();
    const auto [left, right] = render(44100);
    EXPECT_EQ(peak(left), 0.0f);
    EXPECT_EQ(peak(right), 0.0f);
}

TEST_F(EngineEffects, AResetAskedForByAnotherThreadReachesTheNextBlock)
{
    render(64); // the audio thread has begun: another thread's reset waits for its next block
    fillTheDelay();
    std::thread([this] { engine.resetEffects(); }).join();
    const auto [left, right] = render(44100);
    EXPECT_EQ(peak(left), 0.0f);
    EXPECT_EQ(peak(right), 0.0f);
}

TEST_F(EngineEffects, AHostRestartStartsTheEffectsFromSilence)
{
    engine.settings.irEnable = 1;
    engine.settings.distortionEnable = 1;
    fillTheDelay();
    engine.setSampleRate(44100.0f);
    const auto [left, right] = render(44100);
    EXPECT_EQ(peak(left), 0.0f);
    EXPECT_EQ(peak(right), 0.0f);
}

TEST_F(EngineEffects, TheLastGuardClearsWhatMadeTheRunaway)
{
    // A sine keeps playing through the effect; a number that is no number reaches the
    // effect's histories once. The block it spoils goes out silent; the next sounds.
    struct Case { const char* what; int32_t InstrumentSettings::*enable; };
    const Case cases[] = {
        { "delay", &InstrumentSettings::delayEnable },
        { "impulse-response stage", &InstrumentSettings::irEnable },
    };
    addZone(sineWave(100, 200));
    noteOn(60);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const auto& other : cases)
            engine.settings.*other.enable = 0;
        engine.settings.*c.enable = 1;
        engine.settings.delayMix = 0.5f;
        engine.settings.delayTime = 0.001f;
        engine.applySettings();
        render(512);
        const auto guarded = engine.runawayBlockCount();

        float l = std::numeric_limits<float>::quiet_NaN(), r = l;
        engine.effectChain().processFrame(l, r);
        const auto [spoiled, unusedSpoiled] = render(512);
        EXPECT_EQ(peak(spoiled), 0.0f);
        EXPECT_EQ(engine.runawayBlockCount(), guarded + 1);

        const auto [left, right] = render(512);
        EXPECT_GT(peak(left), 0.01f);
        EXPECT_EQ(engine.runawayBlockCount(), guarded + 1) << "one block lost, not all that follow";
    }
}

TEST_F(EngineEffects, EffectSettingsChangedAtAnEventApplyFromItsSampleInsideABlock)
{
    // The same playing rendered in blocks of 512 and, as the per-sample reference,
    // in blocks of one sample: a controller re-applies the settings, changed just
    // before it, in the middle of blocks.
    const auto wave = write("tone.wav", sineWave(100, 60));
    MInstrument single;
    single.setReferenceRendering(true);
    single.settings.streaming = 0;
    single.settings.voiceCount = 8;
    single.createVoices();
    single.clearInstrument();
    MGroup& singleGroup = single.createGroup("Test");
    single.activateGroup(&singleGroup);
    single.setSampleRate(44100.0f);
    for (auto [e, g] : { std::pair { &engine, group }, std::pair { &single, &singleGroup } })
    {
        auto zone = std::make_unique<MZone>(*e, wave, nullptr, 0);
        zone->record.lowKey = zone->record.lowVelocity = 0;
        zone->record.highKey = zone->record.highVelocity = 127;
        g->addZone(std::move(zone));
    }

    struct Step { int at; void (*change)(InstrumentSettings&); };
    const Step steps[] = {
        { 300, [](InstrumentSettings& s) { s.distortionDrive = 0.3f; s.delayEnable = 0; } },
        { 700, [](InstrumentSettings& s) { s.irEnable = 0; s.chorusMod = 0.1f; } },
        { 1300, [](InstrumentSettings& s) { s.delayEnable = 1; s.distortionEnable = 0; } },
        { 2000, [](InstrumentSettings& s) { s.irEnable = 1; s.distortionEnable = 1; s.reverbMix = 0.9f; } },
    };
    for (auto* e : { &engine, &single })
    {
        auto& s = e->settings;
        s.distortionEnable = s.irEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
        s.delayTime = 0.005f;
        s.delayMix = 0.5f;
        s.delayFeedback = 0.5f;
        e->applySettings();
        e->pushMidiEvent(0x90, 0, 60, 100, 0);
    }

    constexpr int length = 2560, block = 512;
    std::vector<float> blocksLeft(length), blocksRight(length), singleLeft(length), singleRight(length);
    for (int start = 0; start < length; start += block)
    {
        for (const auto& step : steps)
            if (step.at >= start && step.at < start + block)
            {
                step.change(engine.settings);
                controller(7, 100, step.at - start);
            }
        float* channels[] = { blocksLeft.data() + start, blocksRight.data() + start };
        engine.render(channels, 2, block);
    }
    for (int i = 0; i < length; ++i)
    {
        for (const auto& step : steps)
            if (step.at == i)
            {
                step.change(single.settings);
                single.pushMidiEvent(0xB0, 0, 7, 100, 0);
            }
        float* channels[] = { singleLeft.data() + i, singleRight.data() + i };
        single.render(channels, 2, 1);
    }

    EXPECT_GT(peak(blocksLeft), 0.01f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
    {
        ASSERT_NEAR(blocksLeft[i], singleLeft[i], 1e-6f) << i;
        ASSERT_NEAR(blocksRight[i], singleRight[i], 1e-6f) << i;
    }
}
