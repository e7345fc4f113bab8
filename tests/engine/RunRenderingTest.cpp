// The run-based rendering against the per-sample reference: the same instrument and
// MIDI rendered both ways must agree sample for sample, whatever the kernel, memory
// format, block size or event.

#include "WaveImage.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "voices/WideLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using testimage::Bytes;

// A stereo 16-bit tone of several partials in each channel (so that every kernel's
// error shows), 6000 frames, looped over its last 4000.
Bytes richStereoWave(int frames = 6000, std::optional<std::pair<int32_t, int32_t>> loop = std::make_pair(2000, 5999))
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
    {
        // Base period 97 samples, with partials at 3.1, 7.3 and 11.2 times its frequency. Peaks
        // are at most 0.8 × 20000 = 16000 on the left and 0.65 × 20000 = 13000 on the right, both
        // within int16.
        const double x = 2.0 * std::numbers::pi * i / 97.0;
        const double left = 0.5 * std::sin(x) + 0.2 * std::sin(3.1 * x) + 0.1 * std::sin(7.3 * x);
        const double right = 0.4 * std::cos(1.5 * x) + 0.25 * std::sin(11.2 * x);
        testimage::appendLE(data, static_cast<int16_t>(std::lround(20000.0 * left)));
        testimage::appendLE(data, static_cast<int16_t>(std::lround(20000.0 * right)));
    }
    // A stereo 16-bit fmt chunk, a smpl chunk with 60 and the loop, then the frames; the loop
    // defaults to frames 2000–5999.
    return testimage::waveImage({ testimage::fmt(2, 16), testimage::smpl(60, loop), testimage::chunk("data", data) });
}

// Mono 16-bit, with periods of 61 and 7 samples, peaking at most at 16000 + 6000 = 22000;
// std::nullopt gives no loop.
Bytes monoWave(int frames, std::optional<std::pair<int32_t, int32_t>> loop)
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
        testimage::appendLE(data, static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / 61.0)
                                                                    + 6000.0 * std::sin(2.0 * std::numbers::pi * i / 7.0))));
    return testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, loop), testimage::chunk("data", data) });
}

// A MIDI event at an absolute sample of the scenario; status carries the channel in its low
// nibble, which is split off when the event is pushed.
struct Event
{
    int sample;
    int status;
    int data1;
    int data2;
};

// How a scenario's instrument differs from a plain looped stereo zone in one group.
struct Rig
{
    MInstrument& engine;
    MGroup& group;
    // Makes a zone from wave bytes in a group; render builds it for each engine, so each wave is
    // written to a file of its own.
    std::function<MZone&(const Bytes&, MGroup&)> zoneMaker;

    MZone& addZone(const Bytes& wave) { return zoneMaker(wave, group); }
    MZone& addZone(const Bytes& wave, MGroup& into) { return zoneMaker(wave, into); }
};

// samples is the render length per channel. Without build, the rig gets one rich stereo zone.
// beforeBlock runs before each block's events are pushed.
struct Scenario
{
    std::string name;
    std::vector<Event> events;
    int samples = 20000;
    std::function<void(Rig&)> build = {};
    std::function<void(MInstrument&, int block)> beforeBlock = {};
};

// kernel is the interpolation setting, sixteenBit and streaming choose the memory format, and
// block is the number of frames per render call.
struct Format
{
    int kernel;
    bool sixteenBit;
    bool streaming;
    int block;
};

std::string describe(const Format& f)
{
    return "kernel " + std::to_string(f.kernel) + (f.sixteenBit ? " int16" : " float") + (f.streaming ? " streaming" : " memory")
           + " block " + std::to_string(f.block);
}

class RunRenderingTest : public testimage::TempFolder
{
protected:
    // Both channels of the main pair, interleaved.
    std::vector<float> render(const Scenario& scenario, const Format& format, bool reference)
    {
        // A new engine per call, so the reference and the fast render start from the same state
        // and share nothing.
        MInstrument engine;
        engine.settings.streaming = format.streaming ? 1 : 0;
        // Small rings: the halves turn over many times within a scenario.
        engine.settings.preloadFrames = 512;
        engine.settings.sixteenBitSamples = format.sixteenBit ? 1 : 0;
        engine.settings.interpolation = format.kernel;
        engine.settings.voiceCount = 8;
        engine.settings.clipOutput = 0;
        engine.createVoices();
        engine.clearInstrument();
        engine.setSampleRate(44100.0f);
        engine.setNonRealtime(true);
        // true selects the per-sample reference, false the run-based rendering under test.
        engine.setReferenceRendering(reference);
        MGroup& group = engine.createGroup("G");
        engine.activateGroup(&group);
        int files = 0;
        // Writes each wave to its own file (z0.wav, z1.wav, …) and widens the zone to keys and
        // velocities up to 127. It also gives the zone a 30 ms release and a 2 ms attack before
        // adding it; a build may still change the record afterwards.
        Rig rig { engine, group, [&](const Bytes& wave, MGroup& into) -> MZone& {
                     auto zone = std::make_unique<MZone>(engine, write("z" + std::to_string(files++) + ".wav", wave), nullptr, 0);
                     EXPECT_TRUE(zone->isLoaded());
                     zone->record.highKey = 127;
                     zone->record.highVelocity = 127;
                     zone->record.releaseMs = 30.0f;
                     zone->record.attackMs = 2.0f;
                     MZone& added = *zone;
                     into.addZone(std::move(zone));
                     return added;
                 } };
        if (scenario.build)
            scenario.build(rig);
        else
            rig.addZone(richStereoWave());
        // After build, every group refreshes its zones so that the records a build edited take
        // effect.
        for (int g = 0; g < engine.groupCount(); ++g)
            engine.group(g)->updateZones();

        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(scenario.samples) * 2);
        // Buffers of one block each; the last block may be shorter: 16000 samples in blocks of
        // 4096 end with one of 3712.
        std::vector<float> left(static_cast<std::size_t>(format.block)), right(left.size());
        float* channels[] = { left.data(), right.data() };
        std::size_t next = 0;
        for (int start = 0, block = 0; start < scenario.samples; start += format.block, ++block)
        {
            const int length = std::min(format.block, scenario.samples - start);
            if (scenario.beforeBlock)
                scenario.beforeBlock(engine, block);
            // Events must be sorted by sample. Each goes into the block that contains it, at its
            // offset from the block's start: with 512-frame blocks the note at 2111 goes into
            // block 4, which starts at 2048, at offset 63.
            for (; next < scenario.events.size() && scenario.events[next].sample < start + length; ++next)
            {
                const Event& e = scenario.events[next];
                engine.pushMidiEvent(e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, e.sample - start);
            }
            engine.render(channels, 2, length);
            for (int i = 0; i < length; ++i)
            {
                // Interleaved, so index 2i is left and 2i + 1 is right.
                out.push_back(left[static_cast<std::size_t>(i)]);
                out.push_back(right[static_cast<std::size_t>(i)]);
            }
        }
        return out;
    }

    // Against the reference: the baseline lanes, and the wide ones where the processor has them.
    void expectSame(const Scenario& scenario, const Format& format)
    {
        // One reference per scenario and format, compared with the fast path first on the baseline
        // lanes and then on the wide ones.
        const auto reference = render(scenario, format, true);
        for (bool wide : { false, true })
        {
            WideLanes::allow(wide);
            // Where this processor has no wide lanes, the second pass is skipped.
            if (wide && !WideLanes::available())
                break;
            const auto fast = render(scenario, format, false);
            ASSERT_EQ(reference.size(), fast.size());
            float largest = 0.0f, loudest = 0.0f;
            std::size_t worst = 0;
            for (std::size_t i = 0; i < reference.size(); ++i)
            {
                const float difference = std::fabs(reference[i] - fast[i]);
                // Written as !(<=) so that a NaN difference, for which every comparison is false,
                // is recorded and then fails the check below.
                if (!(difference <= largest))
                {
                    largest = difference;
                    worst = i;
                }
                loudest = std::max(loudest, std::fabs(reference[i]));
            }
            const std::string path = wide ? ", wide lanes" : ", baseline lanes";
            // worst indexes the interleaved output: halved, it gives the sample, and an odd index
            // means the right channel.
            EXPECT_LE(largest, 1e-6f) << scenario.name << ", " << describe(format) << path << ": worst at sample " << worst / 2
                                      << (worst % 2 ? " right" : " left") << ", reference " << reference[worst] << ", fast " << fast[worst];
            // Guards against a scenario that is silent in both paths, where agreement would prove
            // nothing.
            EXPECT_GT(loudest, 0.01f) << scenario.name << ", " << describe(format) << ": the scenario must sound";
        }
        // Leaves the wide lanes allowed for whatever runs next.
        WideLanes::allow(true);
    }
};

// Status bytes with channel 0 in the low nibble.
constexpr int noteOn = 0x90;
constexpr int noteOff = 0x80;
constexpr int controller = 0xB0;
constexpr int bend = 0xE0;

// Notes a little apart, so that every voice has its own increment and events fall
// inside blocks.
const std::vector<Event> chord = { { 3, noteOn, 61, 100 },    { 5, noteOn, 67, 90 },     { 700, noteOn, 48, 120 },
                                   { 2111, noteOn, 73, 60 },  { 9000, noteOff, 61, 0 }, { 9001, noteOff, 67, 0 },
                                   { 15000, noteOff, 48, 0 }, { 15017, noteOff, 73, 0 } };
} // namespace

// Three kernels, two sample formats, and memory or streaming make twelve formats, all with
// 512-frame blocks.
TEST_F(RunRenderingTest, EveryKernelAndFormatMatchesTheReference)
{
    // Loops, the ring's halves (512 frames) and notes released to their end.
    const Scenario scenario { "chord", chord, 20000 };
    for (int kernel : { 0, 1, 2 })
        for (bool sixteenBit : { true, false })
            for (bool streaming : { false, true })
                expectSame(scenario, { kernel, sixteenBit, streaming, 512 });
}

TEST_F(RunRenderingTest, EveryBlockSizeMatchesTheReference)
{
    const Scenario scenario { "chord", chord, 16000 };
    // Blocks of 1, 3 and 257 frames put events and block boundaries at many offsets, and 4096 is
    // larger than the 512 preload frames.
    for (int block : { 1, 3, 64, 257, 4096 })
        for (bool streaming : { false, true })
            expectSame(scenario, { 1, true, streaming, block });
}

TEST_F(RunRenderingTest, EveryPlayingFeatureMatchesTheReference)
{
    // Each scenario sets up one playing feature; all of them run with kernel 2, 16-bit samples and
    // 256-frame blocks, from memory and streaming.
    const std::vector<Scenario> scenarios = {
        { "sample played to its end, mono, no loop",
          { { 0, noteOn, 60, 100 }, { 10, noteOn, 72, 100 }, { 4000, noteOn, 55, 100 } },
          12000,
          [](Rig& rig) {
              MZone& zone = rig.addZone(monoWave(3000, std::nullopt));
              // A 3000-frame mono sample with no loop, played to its end.
              zone.record.loopMode = ZoneRecord::PlayToEnd;
          } },
        { "short mono loop to the file's end",
          { { 0, noteOn, 60, 100 }, { 100, noteOn, 79, 100 }, { 5000, noteOff, 60, 0 }, { 5000, noteOff, 79, 0 } },
          9000,
          [](Rig& rig) { rig.addZone(monoWave(200, std::make_pair(139, 199))); } },
        { "pitch bend inside blocks",
          { { 0, noteOn, 60, 100 }, { 200, bend, 0, 100 }, { 3000, bend, 0, 10 }, { 3010, noteOn, 64, 100 }, { 7777, bend, 0, 64 } },
          14000 },
        { "mono glide",
          { { 0, noteOn, 60, 100 }, { 2000, noteOn, 67, 100 }, { 2500, noteOff, 60, 0 }, { 6000, noteOn, 55, 100 } },
          12000,
          [](Rig& rig) {
              // Mono with a 50 ms glide: the second note glides and kills the first.
              rig.engine.settings.polyMode = 1;
              rig.engine.settings.glideTime = 50.0f;
              rig.addZone(richStereoWave());
          } },
        { "legato glide",
          { { 0, noteOn, 60, 100 }, { 2000, noteOn, 67, 100 }, { 2001, noteOff, 60, 0 }, { 6000, noteOn, 48, 100 } },
          12000,
          [](Rig& rig) {
              // Legato with a 40 ms glide, the note-off of 60 one sample after 67 starts.
              rig.engine.settings.polyMode = 2;
              rig.engine.settings.glideTime = 40.0f;
              rig.addZone(richStereoWave());
          } },
        { "release triggers with a fade",
          { { 0, noteOn, 60, 100 }, { 1500, noteOff, 60, 0 }, { 2000, noteOn, 64, 80 }, { 9000, noteOff, 64, 0 } },
          14000,
          [](Rig& rig) {
              rig.addZone(richStereoWave());
              // A second group with its zone set to trigger on release and a 100 ms fade; its zone
              // is added into it explicitly.
              MGroup& releases = rig.engine.createGroup("Release");
              rig.engine.activateGroup(&releases);
              releases.record.releaseTrigger = 1;
              releases.record.releaseFadeMs = 100.0f;
              // A mono one-shot with no loop, played to its end.
              rig.addZone(monoWave(3000, std::nullopt), releases).record.loopMode = ZoneRecord::PlayToEnd;
          } },
        { "stealing: two voices, chords of four",
          { { 0, noteOn, 60, 100 }, { 0, noteOn, 62, 100 }, { 0, noteOn, 64, 100 }, { 0, noteOn, 65, 100 },
            { 3000, noteOn, 50, 100 }, { 3000, noteOn, 52, 100 }, { 3001, noteOn, 55, 100 }, { 8000, noteOff, 50, 0 },
            { 8000, noteOff, 52, 0 }, { 8000, noteOff, 55, 0 }, { 8000, noteOff, 64, 0 }, { 8000, noteOff, 65, 0 } },
          12000,
          [](Rig& rig) {
              // Two voices, rebuilt by createVoices after the count changes, so the four-note
              // chords must steal.
              rig.engine.settings.voiceCount = 2;
              rig.engine.createVoices();
              rig.addZone(richStereoWave());
          } },
        { "decays to a sustain level, eleven voices stepped in lanes",
          { { 0, noteOn, 48, 100 }, { 1, noteOn, 50, 90 },  { 2, noteOn, 52, 80 },  { 40, noteOn, 53, 70 },
            { 41, noteOn, 55, 100 }, { 42, noteOn, 57, 60 }, { 43, noteOn, 59, 100 }, { 300, noteOn, 60, 110 },
            { 301, noteOn, 62, 100 }, { 302, noteOn, 64, 100 }, { 2000, noteOn, 65, 100 }, { 5000, noteOff, 50, 0 },
            { 5000, noteOff, 53, 0 }, { 7000, noteOn, 67, 100 }, { 9000, noteOff, 48, 0 }, { 9001, noteOff, 62, 0 } },
          12000,
          [](Rig& rig) {
              // Eleven voices, each with a decay to a -12 dB sustain.
              rig.engine.settings.voiceCount = 11;
              rig.engine.createVoices();
              MZone& zone = rig.addZone(richStereoWave());
              zone.record.attackMs = 5.0f;
              zone.record.decayMs = 40.0f;
              zone.record.sustainDb = -12.0f;
          } },
        { "envelope delay: notes let go within it, held by the pedal, and sounding after it",
          { { 0, noteOn, 60, 100 }, { 40, noteOn, 64, 100 }, { 300, noteOff, 64, 0 }, { 1000, controller, 64, 127 },
            { 1010, noteOn, 67, 100 }, { 1200, noteOff, 67, 0 }, { 5000, controller, 64, 0 }, { 9000, noteOff, 60, 0 } },
          12000,
          [](Rig& rig) {
              MZone& zone = rig.addZone(richStereoWave());
              // 1323 samples: the delay ends inside a run.
              zone.record.delayMs = 30.0f;
              zone.record.decayMs = 20.0f;
              zone.record.sustainDb = -6.0f;
          } },
        { "loop until release: let go inside the loop, held by the pedal, played on to the sample's end",
          { { 0, noteOn, 60, 100 }, { 10, noteOn, 67, 100 }, { 2500, noteOff, 60, 0 }, { 3000, controller, 64, 127 },
            { 3500, noteOff, 67, 0 }, { 4000, noteOn, 72, 100 }, { 4100, noteOff, 72, 0 }, { 9000, controller, 64, 0 },
            { 9500, noteOn, 55, 100 }, { 9600, bend, 0, 100 }, { 9700, noteOff, 55, 0 } },
          20000,
          [](Rig& rig) {
              // The loop's end well before the sample's: a tail of 3000 frames.
              MZone& zone = rig.addZone(richStereoWave(6000, std::make_pair(1000, 2999)));
              // Loop until release, with refreshBounds following the flag change; the mono zone
              // below gets the same.
              zone.record.flags = ZoneRecord::LoopUntilRelease;
              zone.record.releaseMs = 400.0f;
              zone.refreshBounds();
              MZone& mono = rig.addZone(monoWave(5000, std::make_pair(700, 1299)));
              mono.record.lowKey = 50;
              mono.record.highKey = 56;
              mono.record.flags = ZoneRecord::LoopUntilRelease;
              mono.record.releaseMs = 400.0f;
              mono.refreshBounds();
              // Keys 50–56 go to the mono zone and 57 and up to the stereo one, so note 55 plays
              // the mono zone.
              zone.record.lowKey = 57;
          } },
        { "envelope hold: ending inside a run, notes let go within it, held by the pedal",
          { { 0, noteOn, 60, 100 }, { 40, noteOn, 64, 100 }, { 300, noteOff, 64, 0 }, { 1000, controller, 64, 127 },
            { 1010, noteOn, 67, 100 }, { 1200, noteOff, 67, 0 }, { 5000, controller, 64, 0 }, { 9000, noteOff, 60, 0 } },
          12000,
          [](Rig& rig) {
              MZone& zone = rig.addZone(richStereoWave());
              // 1323 samples after a short delay and the attack: the hold ends inside a run.
              zone.record.delayMs = 1.0f;
              zone.record.holdMs = 30.0f;
              zone.record.decayMs = 20.0f;
              zone.record.sustainDb = -6.0f;
          } },
        { "sustain pedal",
          { { 0, controller, 64, 127 }, { 10, noteOn, 60, 100 }, { 500, noteOff, 60, 0 }, { 900, noteOn, 64, 100 },
            { 1400, noteOff, 64, 0 }, { 6000, controller, 64, 0 } },
          12000 },
        { "choke group, one-shot without release",
          { { 0, noteOn, 60, 100 }, { 1000, noteOn, 62, 100 }, { 1003, noteOn, 60, 100 }, { 5000, noteOn, 62, 100 } },
          9000,
          [](Rig& rig) {
              // Keys 60 and 62 each get a one-shot zone with no release in choke group 3, so notes
              // on either key choke the other's voices, including the 60 three samples after 62.
              for (int key : { 60, 62 })
              {
                  MZone& zone = rig.addZone(richStereoWave());
                  zone.record.lowKey = zone.record.highKey = key;
                  zone.record.loopMode = ZoneRecord::OneShot;
                  zone.record.releaseMs = 0.0f;
                  zone.record.chokeGroup = 3;
              }
          } },
        { "zone gain and pan changed mid-note, stereo and mono zones",
          { { 0, noteOn, 60, 100 }, { 130, noteOn, 67, 100 }, { 9000, noteOff, 60, 0 }, { 9500, noteOff, 67, 0 } },
          14000,
          [](Rig& rig) {
              // The stereo zone covers keys up to 63 and the mono zone keys from 64, so note 60
              // plays the stereo zone and 67 the mono one.
              rig.addZone(richStereoWave()).record.highKey = 63;
              rig.addZone(monoWave(3000, std::make_pair(1000, 2999))).record.lowKey = 64;
          },
          // The gains slew for tens of samples after each change, across runs and chunks.
          [](MInstrument& engine, int block) {
              // Each row holds a gain in dB and a pan.
              const float gains[][2] = { { -12.0f, 0.6f }, { 4.0f, -1.0f }, { -30.0f, 0.1f } };
              // Only blocks 3, 15 and 27 change anything, at samples 768, 3840 and 6912 with
              // 256-frame blocks. Zone z gets the row's gain plus z dB.
              if (block % 12 != 3 || block / 12 >= 3)
                  return;
              MGroup& group = *engine.group(0);
              for (int z = 0; z < group.zoneCount(); ++z)
              {
                  group.zone(z)->record.gainDb = gains[block / 12][0] + static_cast<float>(z);
                  group.zone(z)->record.pan = gains[block / 12][1];
              }
              // updateZones, so the new gain and pan are derived mid-note.
              group.updateZones();
          } },
        { "controllers and tempo changes with the delay on",
          { { 0, noteOn, 60, 100 }, { 300, controller, 7, 90 }, { 301, controller, 10, 20 }, { 2000, controller, 11, 70 },
            { 2500, noteOn, 67, 100 }, { 4100, controller, 74, 60 }, { 9000, noteOff, 60, 0 } },
          14000,
          [](Rig& rig) {
              // The delay and a low-pass are switched on and applied before the zone is added.
              rig.engine.settings.delayEnable = 1;
              rig.engine.settings.delaySyncLeft = 3;
              rig.engine.settings.delaySyncRight = 5;
              rig.engine.settings.delayMix = 0.4f;
              rig.engine.settings.delayFeedback = 0.3f;
              rig.engine.settings.filterType = 1;
              rig.engine.settings.filterCutoff = 0.5f;
              rig.engine.applySettings();
              rig.addZone(richStereoWave());
          },
          [](MInstrument& engine, int block) { engine.setTempo(90.0f + 7.0f * static_cast<float>(block % 5), 4); } },
    };
    for (const auto& scenario : scenarios)
        for (bool streaming : { false, true })
            expectSame(scenario, { 2, true, streaming, 256 });
}

TEST_F(RunRenderingTest, TheLfoOnEachTargetMatchesTheReference)
{
    // Controller 1 changes twice, and a second note joins while notes sound.
    const std::vector<Event> events = { { 0, noteOn, 60, 100 }, { 1000, controller, 1, 100 }, { 4000, noteOn, 66, 100 },
                                        { 6000, controller, 1, 30 }, { 9000, noteOff, 60, 0 } };
    // Each target renders as a scenario of its own, named after the target.
    for (int target : { 1, 2, 3 })
    {
        const Scenario scenario { "lfo target " + std::to_string(target), events, 12000, [target](Rig& rig) {
                                     rig.engine.settings.lfoTarget = target;
                                     rig.engine.settings.lfoDepthSource = 1;
                                     rig.engine.settings.lfoDepth = 0.5f;
                                     rig.engine.settings.lfoRate = 6.0f;
                                     rig.engine.settings.lfoShape = 1;
                                     rig.engine.applySettings();
                                     rig.addZone(richStereoWave());
                                 } };
        for (bool streaming : { false, true })
            expectSame(scenario, { 1, false, streaming, 128 });
    }
}
