// Damaged records: values that are not numbers or lie far outside what the host or
// the editor can set are repaired when they come in, and the render never lets a
// non-finite sample out.

#include "EngineFixture.h"

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/RecordLimits.h"
#include "engine/ZoneRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Each of these values is tried on each field: a NaN, both infinities, finite values far outside
// any range, and -1 and 123456, which fall inside some fields' ranges and outside others.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float damagedValues[] { notANumber, infinity, -infinity, 1.0e30f, -1.0e30f, -1.0f, 123456.0f };

// Every float field of each record, taken from the stored layout: a field that the
// repair forgets shows up here.
constexpr float InstrumentSettings::* settingsFloatFields[] {
    &InstrumentSettings::glideTime, &InstrumentSettings::gainDb, &InstrumentSettings::pan,
    &InstrumentSettings::lfoRate, &InstrumentSettings::lfoDepth, &InstrumentSettings::effectsLevel,
    &InstrumentSettings::filterCutoff, &InstrumentSettings::distortionDrive, &InstrumentSettings::distortionGain,
    &InstrumentSettings::distortionMix, &InstrumentSettings::delayTime, &InstrumentSettings::delayFeedback,
    &InstrumentSettings::delayMix, &InstrumentSettings::chorusFrequency, &InstrumentSettings::chorusMod,
    &InstrumentSettings::chorusMix, &InstrumentSettings::reverbSize, &InstrumentSettings::reverbDamping,
    &InstrumentSettings::reverbWidth, &InstrumentSettings::reverbMix,
};
// Pointers to members: expectEveryFloatRepaired writes and reads each field through them, and
// RecordLimits::of looks up the field's limits by the same pointer.
constexpr float GroupRecord::* groupFloatFields[] {
    &GroupRecord::attackScale, &GroupRecord::decayScale, &GroupRecord::sustainScale, &GroupRecord::releaseScale,
    &GroupRecord::releaseFadeMs, &GroupRecord::gainDb, &GroupRecord::pan, &GroupRecord::tuneSemitones,
};
constexpr float ZoneRecord::* zoneFloatFields[] {
    &ZoneRecord::gainDb, &ZoneRecord::pan, &ZoneRecord::delayMs, &ZoneRecord::attackMs, &ZoneRecord::holdMs, &ZoneRecord::decayMs,
    &ZoneRecord::sustainDb, &ZoneRecord::releaseMs, &ZoneRecord::fineTuneCents,
};

// Fills the reserved bytes with a recognizable pattern, so that the byte comparison after sanitize
// catches any write into them.
void markReserved(InstrumentSettings& settings)
{
    settings.reserved88 = { 1, 2, 3, 4 };
    settings.reserved192.fill(0x5A);
}
void markReserved(GroupRecord& group) { group.reserved96.fill(0x5A); }
void markReserved(ZoneRecord& zone) { zone.reserved108.fill(0x5A); }

// Each field damaged on its own, in a new record with its reserved bytes marked:
// the repair leaves a finite value within the field's range, gives a non-number
// the field's new value, and touches no other byte.
template <typename Record, std::size_t N>
void expectEveryFloatRepaired(float Record::* const (&fields)[N])
{
    // The field array is taken by reference so that N is deduced; each field is crossed with each
    // of the seven damaged values.
    for (auto field : fields)
        for (float damaged : damagedValues)
        {
            // A fresh record for every pair, so each damaged field is checked on its own.
            Record record = Record::makeNew();
            markReserved(record);
            record.*field = damaged;
            // The copy is taken after the damage and before sanitize. Patching in just the
            // repaired field later turns it into the exact bytes the record must hold.
            Record expected = record;
            record.sanitize();

            // The field's limits, looked up by its member pointer; the repaired value must lie
            // within them even for a finite input such as 123456.
            const auto& limit = RecordLimits::of(field);
            const float repaired = record.*field;
            // The trace names the field by its byte offset in the record, since a member pointer
            // cannot be printed.
            SCOPED_TRACE(testing::Message() << "field at " << (reinterpret_cast<const char*>(&(record.*field)) - reinterpret_cast<const char*>(&record))
                                            << ", damaged " << damaged);
            EXPECT_TRUE(std::isfinite(repaired));
            EXPECT_GE(repaired, limit.minimum);
            EXPECT_LE(repaired, limit.maximum);
            // Only a NaN has a fixed answer here, the value of a new record; for the other inputs
            // only finiteness and range are required.
            if (std::isnan(damaged))
            {
                EXPECT_EQ(repaired, Record::makeNew().*field);
            }
            expected.*field = repaired;
            // Compares the whole record byte by byte, the marked reserved bytes included.
            EXPECT_EQ(std::memcmp(&expected, &record, sizeof record), 0) << "only the damaged field changes";
        }
}
} // namespace

// Runs the same check on the settings, group and zone fields, each under its own trace so that a
// failure names the record.
TEST(RecordRepair, EveryFloatFieldComesBackFiniteAndInRange)
{
    {
        SCOPED_TRACE("settings");
        expectEveryFloatRepaired(settingsFloatFields);
    }
    {
        SCOPED_TRACE("group");
        expectEveryFloatRepaired(groupFloatFields);
    }
    {
        SCOPED_TRACE("zone");
        expectEveryFloatRepaired(zoneFloatFields);
    }
}

// The ranges that mattered: what a damaged chunk or file held, and what each field
// must at least hold to be safe to play.
TEST(RecordRepair, DamagedFieldsThatBrokeTheOutput)
{
    // One damage with its expected result: damage writes one field of one record, field reads that
    // field back after all three records are repaired, and expected is compared exactly.
    struct Case
    {
        const char* what;
        std::function<void(InstrumentSettings&, GroupRecord&, ZoneRecord&)> damage;
        std::function<float(const InstrumentSettings&, const GroupRecord&, const ZoneRecord&)> field;
        float expected;
    };
    // Read across, the cases show the rule. A NaN or an infinity gets a fixed value, not an end of
    // the range: +inf gain gives 0, not 6, and -inf rate gives 3, not 0.001. A finite value out of
    // range is clamped to the nearer end: 400 dB gives 6, -5 Hz gives 0.001, 1e20 cents gives 2400
    // and a cutoff of -3 gives 0.
    const std::vector<Case> cases {
        { "NaN master pan", [](auto& s, auto&, auto&) { s.pan = notANumber; }, [](auto& s, auto&, auto&) { return s.pan; }, 0.0f },
        { "huge master pan", [](auto& s, auto&, auto&) { s.pan = 1.0e30f; }, [](auto& s, auto&, auto&) { return s.pan; }, 1.0f },
        { "NaN master gain", [](auto& s, auto&, auto&) { s.gainDb = notANumber; }, [](auto& s, auto&, auto&) { return s.gainDb; }, 0.0f },
        { "+inf master gain", [](auto& s, auto&, auto&) { s.gainDb = infinity; }, [](auto& s, auto&, auto&) { return s.gainDb; }, 0.0f },
        { "huge master gain", [](auto& s, auto&, auto&) { s.gainDb = 400.0f; }, [](auto& s, auto&, auto&) { return s.gainDb; }, 6.0f },
        { "NaN filter cutoff", [](auto& s, auto&, auto&) { s.filterCutoff = notANumber; }, [](auto& s, auto&, auto&) { return s.filterCutoff; }, 0.0f },
        { "negative filter cutoff", [](auto& s, auto&, auto&) { s.filterCutoff = -3.0f; }, [](auto& s, auto&, auto&) { return s.filterCutoff; }, 0.0f },
        { "NaN reverb size", [](auto& s, auto&, auto&) { s.reverbSize = notANumber; }, [](auto& s, auto&, auto&) { return s.reverbSize; }, 0.6f },
        { "reverb size above 1", [](auto& s, auto&, auto&) { s.reverbSize = 7.0f; }, [](auto& s, auto&, auto&) { return s.reverbSize; }, 1.0f },
        { "-inf LFO rate", [](auto& s, auto&, auto&) { s.lfoRate = -infinity; }, [](auto& s, auto&, auto&) { return s.lfoRate; }, 3.0f },
        { "negative LFO rate", [](auto& s, auto&, auto&) { s.lfoRate = -5.0f; }, [](auto& s, auto&, auto&) { return s.lfoRate; }, 0.001f },
        { "huge LFO depth", [](auto& s, auto&, auto&) { s.lfoDepth = 1.0e9f; }, [](auto& s, auto&, auto&) { return s.lfoDepth; }, 1.0f },
        { "NaN delay time", [](auto& s, auto&, auto&) { s.delayTime = notANumber; }, [](auto& s, auto&, auto&) { return s.delayTime; }, 0.25f },
        { "delay feedback above 1", [](auto& s, auto&, auto&) { s.delayFeedback = 1.5f; }, [](auto& s, auto&, auto&) { return s.delayFeedback; }, 1.0f },
        { "NaN group gain", [](auto&, auto& g, auto&) { g.gainDb = notANumber; }, [](auto&, auto& g, auto&) { return g.gainDb; }, 0.0f },
        { "huge group gain", [](auto&, auto& g, auto&) { g.gainDb = 1.0e30f; }, [](auto&, auto& g, auto&) { return g.gainDb; }, 6.0f },
        { "NaN group tune", [](auto&, auto& g, auto&) { g.tuneSemitones = notANumber; }, [](auto&, auto& g, auto&) { return g.tuneSemitones; }, 0.0f },
        { "negative attack scale", [](auto&, auto& g, auto&) { g.attackScale = -2.0f; }, [](auto&, auto& g, auto&) { return g.attackScale; }, 0.0f },
        { "NaN zone gain", [](auto&, auto&, auto& z) { z.gainDb = notANumber; }, [](auto&, auto&, auto& z) { return z.gainDb; }, 0.0f },
        { "infinity zone fine tune", [](auto&, auto&, auto& z) { z.fineTuneCents = infinity; }, [](auto&, auto&, auto& z) { return z.fineTuneCents; }, 0.0f },
        { "huge zone fine tune", [](auto&, auto&, auto& z) { z.fineTuneCents = 1.0e20f; }, [](auto&, auto&, auto& z) { return z.fineTuneCents; }, 2400.0f },
        { "NaN zone release", [](auto&, auto&, auto& z) { z.releaseMs = notANumber; }, [](auto&, auto&, auto& z) { return z.releaseMs; }, 100.0f },
        { "negative zone attack", [](auto&, auto&, auto& z) { z.attackMs = -10.0f; }, [](auto&, auto&, auto& z) { return z.attackMs; }, 0.0f },
        { "NaN zone sustain", [](auto&, auto&, auto& z) { z.sustainDb = notANumber; }, [](auto&, auto&, auto& z) { return z.sustainDb; }, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Fresh records for each case, and all three are sanitized, so a case may damage any one
        // of them without saying which.
        auto settings = InstrumentSettings::makeNew();
        auto group = GroupRecord::makeNew();
        auto zone = ZoneRecord::makeNew();
        c.damage(settings, group, zone);
        settings.sanitize();
        group.sanitize();
        zone.sanitize();
        EXPECT_EQ(c.field(settings, group, zone), c.expected);
    }
}

// Everything a host parameter or an editor knob can store is kept exactly, and so
// are the pairs, the reserved bytes and the codes the engine already plays as they
// stand; only codes that would overflow are brought back.
TEST(RecordRepair, ValuesTheHostAndTheKnobsSetAreKept)
{
    // Each value below sits at a limit that the host or a knob can reach, or is a code or pair
    // that the repair leaves alone; sanitize must leave the record unchanged byte for byte.
    auto settings = InstrumentSettings::makeNew();
    settings.gainDb = -60.0f;               // host minimum
    settings.pan = 1.0f;
    settings.glideTime = 1000.0f;           // glide knob at its end
    settings.lfoRate = 20.02f;              // rate knob at its end: |1 + 0.001| x 20
    settings.delayTime = 8.0f;              // host maximum
    settings.velocityFloorDb = -60;         // velocity knobs at their ends
    settings.velocityRangeDb = -30;
    settings.velocityCurve = 7;             // acts as "Weak"
    settings.interpolation = 9;             // silence, as the engine plays it
    settings.lfoShape = 99;                 // the LFO keeps its shape
    settings.filterType = 12;
    settings.preloadSetting = -5;           // a stored pair: a load limits what takes effect
    settings.voiceCountSetting = 1 << 30;
    settings.reserved88 = { 1, 2, 3, 4 };
    std::memset(settings.reserved192.data(), 0xA5, settings.reserved192.size());
    const auto settingsBefore = settings;
    settings.sanitize();
    // Byte comparison: nothing at all changed, the 0xA5-filled reserved bytes included.
    EXPECT_EQ(std::memcmp(&settings, &settingsBefore, sizeof settings), 0);

    auto group = GroupRecord::makeNew();
    group.gainDb = -60.0f;
    group.tuneSemitones = -12.0f;
    group.releaseScale = 2.0f;
    group.releaseFadeMs = 1000.0f;          // fade knob at its end
    // Pair 15 and trigger code 42 must come through unchanged; the loop below shows that 16 does
    // not.
    group.outputPair = 15;
    group.trigger = 42;
    const auto groupBefore = group;
    group.sanitize();
    EXPECT_EQ(std::memcmp(&group, &groupBefore, sizeof group), 0);

    auto zone = ZoneRecord::makeNew();
    // Root key 200 lies beyond MIDI's 0–127 and is still kept, as are the 100 s delay and hold.
    zone.rootKey = 200;
    zone.loopMode = 9;
    zone.sustainDb = -96.0f;
    zone.releaseMs = 30000.0f;
    zone.fineTuneCents = -50.0f;
    zone.delayMs = 100000.0f;
    zone.holdMs = 100000.0f;
    zone.flags = -1;                        // bits this build does not know are carried
    const auto zoneBefore = zone;
    zone.sanitize();
    EXPECT_EQ(std::memcmp(&zone, &zoneBefore, sizeof zone), 0);

    // At the int32 extremes the velocity dB values are brought back to within 144 of zero, unlike
    // the -60 and -30 kept above.
    settings.velocityFloorDb = std::numeric_limits<int32_t>::min();
    settings.velocityRangeDb = std::numeric_limits<int32_t>::max();
    settings.sanitize();
    EXPECT_LE(std::abs(settings.velocityFloorDb), 144);
    EXPECT_LE(std::abs(settings.velocityRangeDb), 144);

    // -1, 16 and INT32_MAX all lie outside pairs 0–15, and each one lands on pair 0.
    for (int32_t pair : { -1, 16, std::numeric_limits<int32_t>::max() })
    {
        group.outputPair = pair;
        group.sanitize();
        EXPECT_EQ(group.outputPair, 0) << pair << " goes to the first bus, where the engine sent it";
    }

    // INT32_MIN comes back as -128, while the root key of 200 above was kept.
    zone.rootKey = std::numeric_limits<int32_t>::min();
    zone.sanitize();
    EXPECT_EQ(zone.rootKey, -128);
}

namespace
{
using enginetest::Bytes;

// An instrument file with one group of one zone over a WAVE file beside it, with
// records that the test may damage first.
class DamagedInstrumentTest : public enginetest::EngineTest
{
protected:
    // Writes the sample file, then an instrument file beside it, laid out in the order
    // readInstrument parses. The layout is the tag, an int32 200, one byte, two strings, the
    // settings image, the note text, an empty image and layout, and an empty reserved list. Then
    // comes one group, with its name and record, holding one zone, with its sample file name and
    // record. The instrument's path is returned.
    std::string writeInstrument(const InstrumentSettings& settings, const GroupRecord& groupRecord, const ZoneRecord& zone)
    {
        write("tone.wav", enginetest::sineWave(100, 40));
        Bytes file { 'O', 'S', 'E', ' ' };
        testimage::appendLE(file, int32_t { 200 });
        file.push_back(0); // samples in WAVE files
        appendString(file, "Damaged");
        appendString(file, "Tester");
        appendImage(file, settings);
        appendString(file, "");          // note text
        testimage::appendLE(file, int32_t { 0 }); // no image
        appendString(file, "");          // layout
        testimage::appendLE(file, int32_t { 0 }); // reserved list
        testimage::appendLE(file, int32_t { 1 });
        appendString(file, "Group");
        appendImage(file, groupRecord);
        testimage::appendLE(file, int32_t { 1 });
        appendString(file, "tone.wav");
        appendImage(file, zone);
        return write("damaged.ose", file);
    }

    // Streaming off and four voices, so the load plays from memory.
    static InstrumentSettings playableSettings()
    {
        auto settings = InstrumentSettings::makeNew();
        settings.streamingSetting = 0;
        settings.voiceCountSetting = 4;
        return settings;
    }

    // A zone reaching key 127 and velocity 127, so the note 72 at velocity 127 below falls in it,
    // and a forward loop so that it sounds through all 16 blocks.
    static ZoneRecord playableZone()
    {
        auto zone = ZoneRecord::makeNew();
        zone.rootKey = 60;
        zone.highKey = 127;
        zone.highVelocity = 127;
        zone.loopMode = ZoneRecord::ForwardLoop;
        zone.endFrame = zone.loopEndFrame = 1u << 20; // clamped to the sample
        return zone;
    }

private:
    // Strings are stored NUL-terminated; an empty string is a single zero byte.
    static void appendString(Bytes& to, const std::string& text)
    {
        to.insert(to.end(), text.begin(), text.end());
        to.push_back(0);
    }

    template <typename Record>
    static void appendImage(Bytes& to, const Record& record)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        to.insert(to.end(), bytes, bytes + sizeof record);
    }
};
} // namespace

TEST_F(DamagedInstrumentTest, LoadsAndRendersOnlyFiniteSamples)
{
    struct Case
    {
        const char* what;
        std::function<void(InstrumentSettings&, GroupRecord&, ZoneRecord&)> damage;
    };
    // Some cases also switch on the stage the damaged value feeds, so the value is used within the
    // render: the low-pass, the reverb, the delay with a 10 ms time, and a 5 ms decay into the
    // sustain.
    const std::vector<Case> cases {
        { "NaN master pan", [](auto& s, auto&, auto&) { s.pan = notANumber; } },
        { "NaN master gain", [](auto& s, auto&, auto&) { s.gainDb = notANumber; } },
        { "+inf master gain", [](auto& s, auto&, auto&) { s.gainDb = infinity; } },
        { "NaN cutoff of a low-pass", [](auto& s, auto&, auto&) { s.filterType = 1; s.filterCutoff = notANumber; } },
        { "NaN reverb size", [](auto& s, auto&, auto&) { s.reverbEnable = 1; s.reverbSize = notANumber; } },
        { "NaN delay feedback", [](auto& s, auto&, auto&) { s.delayEnable = 1; s.delayFeedback = notANumber; s.delayTime = 0.01f; } },
        { "huge LFO depth on expression", [](auto& s, auto&, auto&) { s.lfoTarget = 2; s.lfoDepthSource = 0; s.lfoDepth = 1.0e30f; } },
        { "NaN group gain", [](auto&, auto& g, auto&) { g.gainDb = notANumber; } },
        { "NaN group pan", [](auto&, auto& g, auto&) { g.pan = notANumber; } },
        { "NaN zone gain", [](auto&, auto&, auto& z) { z.gainDb = notANumber; } },
        { "NaN zone pan", [](auto&, auto&, auto& z) { z.pan = notANumber; } },
        { "NaN zone fine tune", [](auto&, auto&, auto& z) { z.fineTuneCents = notANumber; } },
        { "NaN zone attack", [](auto&, auto&, auto& z) { z.attackMs = notANumber; } },
        { "NaN zone sustain", [](auto&, auto&, auto& z) { z.sustainDb = notANumber; z.decayMs = 5.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto settings = playableSettings();
        auto groupRecord = GroupRecord::makeNew();
        auto zone = playableZone();
        c.damage(settings, groupRecord, zone);

        // A separate instrument for each case, so no damage carries from one case into the next.
        MInstrument loaded;
        loaded.setSampleRate(44100.0f);
        ASSERT_TRUE(loaded.readInstrument(writeInstrument(settings, groupRecord, zone)));
        ASSERT_EQ(loaded.groupCount(), 1);
        ASSERT_EQ(loaded.group(0)->zoneCount(), 1);
        // One note, key 72 at velocity 127, starting at the first sample.
        loaded.pushMidiEvent(0x90, 0, 72, 127, 0);

        std::vector<float> left(512), right(512);
        float* channels[] = { left.data(), right.data() };
        float loudest = 0.0f;
        int nonFinite = 0;
        // 16 blocks of 512 frames, 8192 samples per channel; every non-finite sample is counted
        // and the largest magnitude is kept.
        for (int block = 0; block < 16; ++block)
        {
            loaded.render(channels, 2, 512);
            for (const auto* channel : channels)
                for (int i = 0; i < 512; ++i)
                {
                    nonFinite += std::isfinite(channel[i]) ? 0 : 1;
                    loudest = std::max(loudest, std::fabs(channel[i]));
                }
        }
        EXPECT_EQ(nonFinite, 0);
        // Being finite is not enough: the output must also stay within ±1.
        EXPECT_LE(loudest, 1.0f);
    }
}

// The repair happens before anything is derived: the zone's gain and pan come from
// the repaired record, and the stored pairs keep their bytes.
TEST_F(DamagedInstrumentTest, RepairsTheValuesInEffectAndKeepsThePairs)
{
    auto settings = playableSettings();
    // Damage in each record: NaN pans, an infinite group gain and a zone gain of -1e30, next to a
    // preload pair set to 1234.
    settings.pan = notANumber;
    settings.preloadSetting = 1234;
    auto groupRecord = GroupRecord::makeNew();
    groupRecord.gainDb = infinity;
    auto zone = playableZone();
    zone.pan = notANumber;
    zone.gainDb = -1.0e30f;

    MInstrument loaded;
    ASSERT_TRUE(loaded.readInstrument(writeInstrument(settings, groupRecord, zone)));
    EXPECT_EQ(loaded.settings.pan, 0.0f);
    // The pair keeps its 1234 and voiceCountSetting its 4; only the damaged values change.
    EXPECT_EQ(loaded.settings.preloadSetting, 1234);
    EXPECT_EQ(loaded.settings.voiceCountSetting, 4);
    const MGroup& g = *loaded.group(0);
    EXPECT_EQ(g.record.gainDb, 0.0f);
    const MZone& z = *g.zone(0);
    EXPECT_EQ(z.record.pan, 0.0f);
    // -1e30 lands on the gain's lower limit, RecordLimits::silentDb, while the NaN pans and the
    // infinite group gain go to 0.
    EXPECT_EQ(z.record.gainDb, RecordLimits::silentDb);
    // zoneGain and the two pan factors are derived from the record, so they come out finite only
    // if the repair ran first.
    EXPECT_TRUE(std::isfinite(z.zoneGain));
    EXPECT_TRUE(std::isfinite(z.panLeft));
    EXPECT_TRUE(std::isfinite(z.panRight));
}

namespace
{
// Adds nothing to EngineTest; only names the suite.
class RenderGuardTest : public enginetest::EngineTest
{
};
} // namespace

// A state the records' repair cannot see (here a master filter designed from a
// cutoff that was set behind the repair's back) goes out as silence, and once the
// cause is gone the tone comes back through the filter and the effects instead of
// staying NaN in their histories.
TEST_F(RenderGuardTest, NonFiniteOutputFallsSilentAndRecovers)
{
    // A 100 ms release on the zone; the note itself stays held through the whole test.
    addZone(enginetest::sineWave(100, 40)).record.releaseMs = 100.0f;
    // A low-pass at cutoff 1.0 with reverb and chorus on, so a NaN from the filter would reach
    // their histories.
    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 1.0f;
    engine.settings.reverbEnable = 1;
    engine.settings.chorusEnable = 1;
    // applySettings for the settings, and updateZones for the release change, both before the
    // note.
    engine.applySettings();
    group->updateZones();
    noteOn(60);
    // The tone must sound before anything is broken.
    ASSERT_GT(enginetest::peak(render(2048).first), 0.1f);

    // Written straight into settings and applied without sanitize, so the filter is designed from
    // a NaN.
    engine.settings.filterCutoff = notANumber;
    engine.applySettings();
    const auto broken = render(2048);
    // Every sample of both channels must be exactly 0, not merely finite.
    for (const auto* side : { &broken.first, &broken.second })
        for (float sample : *side)
            ASSERT_EQ(sample, 0.0f) << "a broken block goes out silent";

    // Restoring the cutoff removes the cause; the 8192 samples after it must be finite throughout
    // and loud again.
    engine.settings.filterCutoff = 1.0f;
    engine.applySettings();
    const auto recovered = render(8192);
    for (const auto* side : { &recovered.first, &recovered.second })
        for (float sample : *side)
            ASSERT_TRUE(std::isfinite(sample));
    EXPECT_GT(enginetest::peak(recovered.first, 4096), 0.1f) << "the tone comes back";
}
