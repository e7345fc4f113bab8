// A SoundFont preset mapped to an instrument's records: the fixture's presets, and
// single zones whose generators show one conversion each.

#include "SoundFontFixture.h"

#include "engine/PanLaw.h"
#include "engine/SoundFontFile.h"
#include "engine/SoundFontMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace sf2test;

namespace
{
SoundFontFile readFont(const SoundFont& font)
{
    const Bytes bytes = soundFontBytes(font);
    SoundFontFile file;
    const auto read = file.read(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true));
    EXPECT_TRUE(read.wasOk()) << read.getErrorMessage();
    return file;
}

// One preset over one instrument zone on the looped sine, with these generators.
SoundFontMapping::Instrument mapZone(std::vector<Gen> gens, uint16_t sampleType = 1)
{
    auto font = standardFixture();
    font.samples[standard::looped].type = sampleType;
    gens.push_back(gen(G::sampleID, standard::looped));
    font.instruments = { { "Only", { { gens } } } };
    font.presets = { { "Only", 0, 0, { { { gen(G::instrument, 0) } } } } };
    return SoundFontMapping::map(readFont(font), 0);
}

bool mentions(const SoundFontMapping::Instrument& mapped, const std::string& text)
{
    for (const auto& line : mapped.notMapped)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

double gain(double db) { return std::pow(10.0, db / 20.0); }

// The synthesizer's filter passes its pass band this much louder at initialFilterQ 0.
constexpr double passBandDb = 1.1;
} // namespace

TEST(SoundFontMapping, FindsPresetsByBankAndProgram)
{
    const auto file = readFont(standardFixture());
    EXPECT_EQ(SoundFontMapping::firstPreset(file), 1);
    EXPECT_EQ(SoundFontMapping::findPreset(file, 128, 0), 0);
    EXPECT_EQ(SoundFontMapping::findPreset(file, 0, 1), -1);
}

TEST(SoundFontMapping, LeadPresetCombinesGlobalZonesRangesTuningAndLoop)
{
    using namespace standard;
    const auto file = readFont(standardFixture());
    const auto lead = SoundFontMapping::map(file, 1);
    EXPECT_EQ(lead.name, "Lead");
    EXPECT_EQ(lead.group.roundRobinMode, GroupRecord::Stack);
    ASSERT_EQ(lead.zones.size(), 2u);

    const auto& looping = lead.zones[0];
    EXPECT_EQ(looping.sample, looped);
    EXPECT_EQ(looping.rightSample, -1);
    const auto& r = looping.record;
    EXPECT_EQ(r.lowKey, 0);
    EXPECT_EQ(r.highKey, 80);
    EXPECT_EQ(r.rootKey, leadRootKey);
    EXPECT_FLOAT_EQ(r.fineTuneCents, leadCoarse * 100 + leadFine + leadCorrection);
    EXPECT_EQ(r.loopMode, ZoneRecord::ForwardLoop);
    EXPECT_EQ(r.startFrame, 0u);
    EXPECT_EQ(r.endFrame, uint64_t(loopedFrames - 1));
    EXPECT_EQ(r.loopStartFrame, loopStart);
    EXPECT_EQ(r.loopEndFrame, loopEnd);
    // 40 % of the instrument's and preset's attenuation, and the centre's -3 dB.
    EXPECT_NEAR(r.gainDb, -0.4 * (leadAttenuation + leadPresetAttenuation) / 10.0 + 20.0 * std::log10(std::sqrt(0.5)) + passBandDb,
                1e-4);
    EXPECT_FLOAT_EQ(r.pan, 0.0f);

    // The second zone: keys cut to the preset's range, its own loop mode over the global one.
    const auto& plain = lead.zones[1].record;
    EXPECT_EQ(plain.lowKey, 81);
    EXPECT_EQ(plain.highKey, 100);
    EXPECT_EQ(plain.loopMode, ZoneRecord::PlayToEnd);
    EXPECT_EQ(plain.endFrame, uint64_t(shortFrames - 1));
    EXPECT_TRUE(mentions(lead, "vibLfoToPitch not mapped: \"Lead\" zone 2"));
    EXPECT_TRUE(mentions(lead, "modulators not mapped: \"Lead\" zone 2"));
    EXPECT_FALSE(mentions(lead, "zone 1 "));
}

TEST(SoundFontMapping, DrumPresetJoinsTheStereoPairAndKeepsExclusiveClasses)
{
    using namespace standard;
    const auto drums = SoundFontMapping::map(readFont(standardFixture()), 0);
    ASSERT_EQ(drums.zones.size(), 3u);
    const auto& pair = drums.zones[0];
    EXPECT_EQ(pair.sample, left);
    EXPECT_EQ(pair.rightSample, right);
    EXPECT_EQ(pair.record.lowKey, 36);
    EXPECT_FLOAT_EQ(pair.record.pan, 0.0f);
    EXPECT_NEAR(pair.record.gainDb, passBandDb, 1e-6);
    EXPECT_EQ(pair.record.chokeGroup, 0);
    for (std::size_t z : { 1u, 2u })
        EXPECT_EQ(drums.zones[z].record.chokeGroup, kitExclusiveClass);
    EXPECT_TRUE(drums.notMapped.empty());
}

// The engine's pan law with the zone's gain gives the synthesizer's sine and cosine gains.
TEST(SoundFontMapping, PanKeepsBothChannelLevels)
{
    for (int pan : { -500, -250, -1, 0, 120, 499, 500 })
    {
        const auto mapped = mapZone({ gen(G::pan, pan) });
        ASSERT_EQ(mapped.zones.size(), 1u);
        const auto& r = mapped.zones[0].record;
        float left = 0, right = 0;
        panLaw(r.pan, left, right);
        const double angle = (pan + 500) / 1000.0 * std::numbers::pi / 2.0;
        EXPECT_NEAR(left * gain(r.gainDb - passBandDb), std::cos(angle), 1e-4) << pan;
        EXPECT_NEAR(right * gain(r.gainDb - passBandDb), std::sin(angle), 1e-4) << pan;
    }
}

// Decay and release in decibels per second, against the engine's exponential shapes:
// after the hold, which both play at full level, the decay is half way (in decibels)
// to sustain when the file's is;
// a release from full level reaches -40 dB when the file's does.
TEST(SoundFontMapping, EnvelopeMeetsTheFilesAtItsMatchingPoints)
{
    struct Case { int hold, decay, sustain, release; };
    for (const Case c : { Case { -12000, 0, 500, 0 }, Case { 1200, -1200, 250, 2400 }, Case { -12000, 3600, 1000, -3600 } })
    {
        const auto mapped = mapZone({ gen(G::holdVolEnv, c.hold), gen(G::decayVolEnv, c.decay),
                                      gen(G::sustainVolEnv, c.sustain), gen(G::releaseVolEnv, c.release) });
        ASSERT_EQ(mapped.zones.size(), 1u);
        const auto& r = mapped.zones[0].record;
        const double sustainDb = std::min(c.sustain, 1000) * 0.096;
        if (c.sustain < 1000)
            EXPECT_NEAR(r.sustainDb, -sustainDb, 1e-3);
        else
            EXPECT_LE(r.sustainDb, -96.0f);
        const double s = gain(-sustainDb);
        const double holdMs = c.hold <= -12000 ? 0.0 : 1000.0 * std::exp2(c.hold / 1200.0);
        EXPECT_NEAR(r.holdMs, holdMs, holdMs * 1e-6) << c.hold;
        const double halfWay = std::exp2(c.decay / 1200.0) * sustainDb / 2.0 / 96.0;
        const double engineLevel = s + (1.0 - s) * std::exp(-halfWay * 1000.0 / r.decayMs);
        EXPECT_NEAR(20.0 * std::log10(engineLevel), -sustainDb / 2.0, 0.5) << c.decay;

        // The engine's release falls from 1 towards -0.5873 and is over on crossing zero.
        const double fileFortyDb = std::exp2(c.release / 1200.0) * 40.0 / 96.0;
        const double engineFortyDb = r.releaseMs / 1000.0 * std::log(1.5873016 / (0.01 + 0.5873016));
        EXPECT_NEAR(engineFortyDb, fileFortyDb, fileFortyDb * 0.01) << c.release;
    }
}

// Loop until release is a forward loop (what a build without the flag plays) with the flag.
TEST(SoundFontMapping, LoopModesAndTheLoopUntilReleaseFlag)
{
    struct Case { int sampleModes; int32_t loopMode; int32_t flags; };
    for (const Case c : { Case { 0, ZoneRecord::PlayToEnd, 0 }, Case { 1, ZoneRecord::ForwardLoop, 0 }, Case { 2, ZoneRecord::PlayToEnd, 0 },
                          Case { 3, ZoneRecord::ForwardLoop, ZoneRecord::LoopUntilRelease } })
    {
        const auto mapped = mapZone({ gen(G::sampleModes, c.sampleModes) });
        ASSERT_EQ(mapped.zones.size(), 1u);
        EXPECT_EQ(mapped.zones[0].record.loopMode, c.loopMode) << c.sampleModes;
        EXPECT_EQ(mapped.zones[0].record.flags, c.flags) << c.sampleModes;
        EXPECT_TRUE(mapped.notMapped.empty()) << c.sampleModes;
    }
}

// The volume envelope's delay and hold in timecents, the default meaning none.
TEST(SoundFontMapping, VolumeEnvelopeDelayAndHoldAreCarried)
{
    struct Time { G::Number generator; float ZoneRecord::* field; };
    struct Case { int timecents; float ms; };
    for (const Time t : { Time { G::delayVolEnv, &ZoneRecord::delayMs }, Time { G::holdVolEnv, &ZoneRecord::holdMs } })
    {
        for (const Case c : { Case { -12000, 0.0f }, Case { -32768, 0.0f }, Case { -1200, 500.0f }, Case { 0, 1000.0f }, Case { 2400, 4000.0f } })
        {
            const auto mapped = mapZone({ gen(t.generator, c.timecents) });
            ASSERT_EQ(mapped.zones.size(), 1u);
            EXPECT_NEAR(mapped.zones[0].record.*t.field, c.ms, c.ms * 1e-6f) << c.timecents;
            EXPECT_TRUE(mapped.notMapped.empty()) << c.timecents;
        }
        EXPECT_EQ(mapZone({}).zones.at(0).record.*t.field, 0.0f);
    }
    // Key-number scaling of the hold, taken at the zone's middle key (50: 10 keys
    // below the centre lengthen it by 1000 timecents).
    const auto scaled = mapZone({ range(G::keyRange, 40, 60), gen(G::holdVolEnv, 0), gen(G::keynumToVolEnvHold, 100) });
    ASSERT_EQ(scaled.zones.size(), 1u);
    EXPECT_NEAR(scaled.zones[0].record.holdMs, 1000.0 * std::exp2(1000.0 / 1200.0), 1e-2);
}

TEST(SoundFontMapping, WhatCannotBePlayedAsAskedIsNamed)
{
    struct Case
    {
        std::vector<Gen> gens;
        const char* note;
        bool playable = true;
    };
    const Case cases[] {
        { { gen(G::sampleModes, 1), gen(G::endloopAddrsOffset, 2000) }, "loops outside the played frames" },
        { { gen(G::startAddrsCoarseOffset, 2) }, "start or end offsets beyond the sample" },
        { { gen(G::scaleTuning, 50) }, "scale tuning other than 100 or 0" },
        { { gen(G::coarseTune, 120), gen(G::fineTune, 99) }, "tuning beyond two octaves" },
        { { gen(G::initialFilterFc, 5000), gen(G::freqModLFO, 100) }, "initialFilterFc not mapped" },
        { { range(G::keyRange, 40, 60), gen(G::keynumToVolEnvDecay, 100) }, "key-number scaling of hold and decay" },
    };
    for (const auto& c : cases)
    {
        const auto mapped = mapZone(c.gens);
        EXPECT_EQ(mapped.zones.size(), 1u) << c.note;
        EXPECT_TRUE(mentions(mapped, c.note)) << c.note;
    }

    // A resonant filter's pass band is lower: half a decibel per 10 cB of Q.
    EXPECT_NEAR(mapZone({ gen(G::initialFilterQ, 100), gen(G::pan, -500) }).zones.at(0).record.gainDb, passBandDb - 5.0, 1e-4);

    const auto fixed = mapZone({ gen(G::scaleTuning, 0) });
    EXPECT_EQ(fixed.zones.at(0).record.fixedPitch, 1);
    EXPECT_TRUE(fixed.notMapped.empty());

    // A ROM sample leaves nothing playable.
    const auto rom = mapZone({}, SoundFontFile::Sample::romType | 1);
    EXPECT_TRUE(rom.zones.empty());
    EXPECT_TRUE(mentions(rom, "samples in ROM"));

    // A range whose low end is above its high end reaches no note.
    EXPECT_TRUE(mapZone({ range(G::keyRange, 90, 10) }).zones.empty());
}

// Each instrument zone is visited once per preset zone that names the instrument:
// the products are bounded, whatever the file asks.
TEST(SoundFontMapping, ZoneCountsAreBounded)
{
    auto font = standardFixture();
    Instrument wide { "Wide", {} };
    for (int z = 0; z < 3000; ++z)
        wide.zones.push_back({ { gen(G::sampleID, standard::shortOne) } });
    font.instruments = { wide };
    Preset many { "Many", 0, 0, {} };
    for (int z = 0; z < 3000; ++z)
        many.zones.push_back({ { gen(G::instrument, 0) } });
    font.presets = { many };
    const auto mapped = SoundFontMapping::map(readFont(font), 0);
    EXPECT_EQ(mapped.zones.size(), 4096u);
    EXPECT_TRUE(mentions(mapped, "more zones than an instrument takes"));
}
