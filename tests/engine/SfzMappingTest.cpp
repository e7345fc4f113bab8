// SFZ regions mapped onto the engine's groups and zones, with a probe in place of
// sample files: how regions are grouped and ordered, zone values, choke groups,
// weighted random choice, and the not-mapped lines with their file and line.

#include "engine/SfzMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Every probed sample reports this many frames. A zone with no end opcode is expected to end at
// frame 999, and a loop that is dropped or off spans 0 to 1000.
constexpr uint64_t sampleFrames = 1000;
constexpr int rootedSampleKey = 72;    // the unity note of samples named "rooted..."

// Parses the text as if it were /nowhere/test.sfz, so not-mapped lines begin "test.sfz:<line>". It
// then maps the result with a probe that opens no file: a sample is readable unless its name
// starts with "missing". Every sample gets the same frame count and loop points 100 to 900, and
// hasLoop comes from sampleLoops.
SfzMapping::Instrument mapText(const std::string& text, bool sampleLoops = false)
{
    SfzFile file;
    file.parse(text, juce::File("/nowhere/test.sfz"), false);
    return SfzMapping::map(file, [sampleLoops](const juce::File& sample) {
        SfzMapping::SampleInfo info;
        info.readable = !sample.getFileName().startsWith("missing");
        // The problem text is filled in for every sample, but only the "missing..." ones are
        // unreadable. The not-mapped test expects this text in their line.
        info.problem = "no such file";
        info.frames = sampleFrames;
        info.hasLoop = sampleLoops;
        info.loopStart = 100;
        info.loopEnd = 900;
        // -1 means the sample names no unity note. pitch_keycenter=sample on such a file is
        // expected to keep root 60 and give a "names no unity note" line.
        info.rootKey = sample.getFileName().startsWith("rooted") ? rootedSampleKey : -1;
        return info;
    });
}

// True when some not-mapped line begins with start and contains text anywhere. rfind at position 0
// is a prefix test, so "test.sfz" alone matches a line from any line number.
bool hasLine(const SfzMapping::Instrument& instrument, const std::string& start, const std::string& text)
{
    for (const auto& line : instrument.notMapped)
        if (line.rfind(start, 0) == 0 && line.find(text) != std::string::npos)
            return true;
    return false;
}

// Joins every not-mapped line, one per line, for failure output.
std::string allLines(const SfzMapping::Instrument& instrument)
{
    std::string all;
    for (const auto& line : instrument.notMapped)
        all += line + "\n";
    return all;
}
} // namespace

// Regions needing different group settings land in different groups, key-switch
// groups first, only the default switch active; round robin starts at position 1.
TEST(SfzMapping, RegionsAreGroupedByWhatTheEngineKeepsPerGroup)
{
    // Six groups are expected. Each key-switch region forms its own group, plain.wav and out.wav
    // split because their output differs, and the release and round-robin regions each form one
    // more.
    const auto mapped = mapText("<region> sample=plain.wav\n"
                                "<region> sample=out.wav output=2\n"
                                "<group> sw_lokey=c1 sw_hikey=d1 sw_default=d1\n"
                                "<region> sample=sw1.wav sw_last=c1\n"
                                "<region> sample=sw2.wav sw_last=d1\n"
                                "<group> trigger=release rt_decay=48\n"
                                "<region> sample=release.wav\n"
                                "<group> seq_length=3\n"
                                "<region> sample=rr1.wav seq_position=1\n"
                                "<region> sample=rr2.wav seq_position=2\n"
                                "<region> sample=rr3.wav seq_position=3\n");
    ASSERT_EQ(mapped.groups.size(), 6u) << allLines(mapped);
    const auto& g = mapped.groups;
    EXPECT_EQ(g[0].record.trigger, GroupRecord::Note);
    // c-1 is note 0, so c1 is 24 and d1 is 26. Only the d1 group starts active, because
    // sw_default=d1.
    EXPECT_EQ(g[0].record.keySwitchNote, 24);
    EXPECT_EQ(g[0].record.active, 0);
    EXPECT_EQ(g[1].record.keySwitchNote, 26);
    EXPECT_EQ(g[1].record.active, 1);
    // Every group after the two key-switch ones plays whatever switch is held and starts active.
    for (std::size_t i = 2; i < g.size(); ++i)
    {
        EXPECT_EQ(g[i].record.trigger, GroupRecord::Always) << g[i].name;
        EXPECT_EQ(g[i].record.active, 1) << g[i].name;
    }

    // Looks a group up by name. On a miss it records a failure and returns the first group, so the
    // checks that follow still have something to read.
    auto named = [&g](const std::string& name) -> const SfzMapping::Group& {
        for (const auto& group : g)
            if (group.name == name)
                return group;
        ADD_FAILURE() << "no group " << name;
        return g.front();
    };
    // 48 dB a second over the velocity line's 24 dB: half a second.
    EXPECT_EQ(named("Release").record.releaseTrigger, 1);
    EXPECT_FLOAT_EQ(named("Release").record.releaseFadeMs, 500.0f);
    // output=2 keeps outputPair 2, while the group is named "Output 3".
    EXPECT_EQ(named("Output 3").record.outputPair, 2);
    const auto& rr = named("Round robin");
    EXPECT_EQ(rr.record.roundRobinMode, GroupRecord::RoundRobin);
    ASSERT_EQ(rr.zones.size(), 3u);
    // The engine's first pick is the second zone.
    EXPECT_EQ(rr.zones[0].sample.getFileName(), "rr3.wav");
    EXPECT_EQ(rr.zones[1].sample.getFileName(), "rr1.wav");
    EXPECT_EQ(rr.zones[2].sample.getFileName(), "rr2.wav");
    // The plain group, with no sequence or random opcodes, plays its zones as a stack.
    EXPECT_EQ(named("Regions").record.roundRobinMode, GroupRecord::Stack);
}

TEST(SfzMapping, ZoneValues)
{
    const auto mapped = mapText("<global> amp_veltrack=100 volume=-6\n"
                                "<region> sample=a.wav lokey=c3 hikey=c#5 lovel=20 hivel=90 pitch_keycenter=a3 tune=-30 "
                                "transpose=2 pan=-50 ampeg_delay=0.25 ampeg_attack=0.02 ampeg_hold=0.1 ampeg_decay=0.5 ampeg_sustain=50 ampeg_release=0.3 "
                                "offset=10 end=799 loop_mode=loop_continuous loopstart=100 loopend=699\n"
                                "<region> sample=b.wav key=d4 pitch_keytrack=0 amp_veltrack=0 loop_mode=one_shot\n");
    ASSERT_EQ(mapped.groups.size(), 1u) << allLines(mapped);
    ASSERT_EQ(mapped.groups[0].zones.size(), 2u);
    const auto& a = mapped.groups[0].zones[0].record;
    // c3 is 48, and c#5 is 72 + 1 = 73.
    EXPECT_EQ(a.lowKey, 48);
    EXPECT_EQ(a.highKey, 73);
    EXPECT_EQ(a.lowVelocity, 20);
    EXPECT_EQ(a.highVelocity, 90);
    EXPECT_EQ(a.rootKey, 57);
    // transpose=2 gives 200 cents, and tune=-30 brings it to 170.
    EXPECT_FLOAT_EQ(a.fineTuneCents, 170.0f);
    // The gain comes from the global volume=-6; the region sets none.
    EXPECT_FLOAT_EQ(a.gainDb, -6.0f);
    // pan=-50 out of 100 becomes -0.5.
    EXPECT_FLOAT_EQ(a.pan, -0.5f);
    EXPECT_FLOAT_EQ(a.delayMs, 250.0f);
    EXPECT_FLOAT_EQ(a.attackMs, 20.0f);
    EXPECT_FLOAT_EQ(a.holdMs, 100.0f);
    // ampeg_sustain=50 percent is 20·log10(0.5), about -6.02 dB.
    EXPECT_NEAR(a.sustainDb, -6.02, 0.01);
    // ampeg_decay=0.5 s becomes 500 ms divided by ln 100, about 108.6 ms.
    EXPECT_NEAR(a.decayMs, 500.0 / std::log(100.0), 0.01);
    EXPECT_FLOAT_EQ(a.releaseMs, 300.0f);
    EXPECT_EQ(a.startFrame, 10u);
    EXPECT_EQ(a.endFrame, 799u);
    EXPECT_EQ(a.loopMode, ZoneRecord::ForwardLoop);
    EXPECT_EQ(a.loopStartFrame, 100u);
    EXPECT_EQ(a.loopEndFrame, 700u);  // one past the loop's last frame
    // Default key and velocity tracking leave both flags clear.
    EXPECT_EQ(a.fixedPitch, 0);
    EXPECT_EQ(a.ignoreVelocity, 0);

    const auto& b = mapped.groups[0].zones[1].record;
    // key=d4 (62) sets the low key, the high key and the root together.
    EXPECT_EQ(b.lowKey, 62);
    EXPECT_EQ(b.highKey, 62);
    EXPECT_EQ(b.rootKey, 62);
    // pitch_keytrack=0 is expected as a fixed pitch, and amp_veltrack=0 as ignoring velocity.
    EXPECT_EQ(b.fixedPitch, 1);
    EXPECT_EQ(b.ignoreVelocity, 1);
    EXPECT_EQ(b.loopMode, ZoneRecord::OneShot);
    EXPECT_EQ(b.delayMs, 0.0f);
    EXPECT_EQ(b.holdMs, 0.0f);
    // With no end opcode the zone plays to the sample's last frame, 1000 - 1.
    EXPECT_EQ(b.endFrame, sampleFrames - 1);

    // These are the instrument-wide velocity settings expected after this text.
    EXPECT_EQ(mapped.settings.velocityCurve, 2);
    EXPECT_EQ(mapped.settings.velocityFloorDb, -24);
}

// Without loop_mode a sample's own loop plays; loop points outside the played
// frames drop the loop, with a line.
TEST(SfzMapping, LoopModesAndTheSamplesOwnLoop)
{
    // flags defaults to 0, so rows that leave it out expect no flags.
    const struct
    {
        const char* opcodes;
        int32_t mode;
        uint64_t loopStart, loopEnd;
        int32_t flags = 0;
    } cases[] = {
        { "", ZoneRecord::ForwardLoop, 100, 900 },
        { "loop_mode=no_loop", ZoneRecord::PlayToEnd, 0, sampleFrames },
        { "loop_mode=one_shot", ZoneRecord::OneShot, 0, sampleFrames },
        // A build that knows no flags still loops it.
        { "loop_mode=loop_sustain loop_start=200", ZoneRecord::ForwardLoop, 200, 900, ZoneRecord::LoopUntilRelease },
        { "loop_mode=loop_continuous end=500", ZoneRecord::PlayToEnd, 0, 501 },
    };
    for (const auto& c : cases)
    {
        // Every case probes with sampleLoops true, so the sample's own 100..900 loop is on offer.
        const auto mapped = mapText(std::string("<region> sample=a.wav ") + c.opcodes + "\n", true);
        ASSERT_EQ(mapped.zoneCount(), 1u) << c.opcodes;
        const auto& r = mapped.groups[0].zones[0].record;
        EXPECT_EQ(r.loopMode, c.mode) << c.opcodes;
        EXPECT_EQ(r.loopStartFrame, c.loopStart) << c.opcodes;
        EXPECT_EQ(r.loopEndFrame, c.loopEnd) << c.opcodes;
        EXPECT_EQ(r.flags, c.flags) << c.opcodes;
    }
    // In the last case the loop end 900 lies past end=500. The loop is therefore dropped, the zone
    // plays to end with a span of 0 to 501, and this line says so.
    EXPECT_TRUE(hasLine(mapText("<region> sample=a.wav loop_mode=loop_continuous end=500\n", true), "test.sfz:1",
                        "played without the loop"));
    // A loop_sustain loop inside the played frames gives no line about the loop.
    EXPECT_FALSE(hasLine(mapText("<region> sample=a.wav loop_mode=loop_sustain\n", true), "test.sfz:1", "loop"));
}

// off_by links groups into one choke group; a group without off_by chokes nothing.
TEST(SfzMapping, ChokeGroupsAndWeightedRandomChoice)
{
    // Region 1 (group 1) is cut by group 2, so open and closed share one nonzero choke group.
    // Nothing cuts group 3, so pedal gets 0, and crash cuts itself, so it gets a choke group of
    // its own.
    const auto choked = mapText("<region> sample=open.wav key=46 group=1 off_by=2\n"
                                "<region> sample=closed.wav key=42 group=2\n"
                                "<region> sample=pedal.wav key=44 group=3\n"
                                "<region> sample=crash.wav key=49 group=4 off_by=4\n");
    ASSERT_EQ(choked.zoneCount(), 4u);
    const auto& z = choked.groups[0].zones;
    EXPECT_NE(z[0].record.chokeGroup, 0);
    EXPECT_EQ(z[0].record.chokeGroup, z[1].record.chokeGroup);
    EXPECT_EQ(z[2].record.chokeGroup, 0);
    EXPECT_NE(z[3].record.chokeGroup, 0);
    EXPECT_NE(z[3].record.chokeGroup, z[0].record.chokeGroup);
    EXPECT_TRUE(hasLine(choked, "test.sfz:1", "group=1 off_by=2: played as one choke group")) << allLines(choked);
    EXPECT_FALSE(hasLine(choked, "test.sfz:4", "choke")) << allLines(choked);

    // The two rand ranges cover 0.25 and 0.75 of the range, so a.wav is expected once and b.wav
    // three times in one total-random group.
    const auto random = mapText("<region> sample=a.wav lorand=0 hirand=0.25\n"
                                "<region> sample=b.wav lorand=0.25 hirand=1\n");
    ASSERT_EQ(random.groups.size(), 1u);
    EXPECT_EQ(random.groups[0].record.roundRobinMode, GroupRecord::TotalRandom);
    int a = 0, b = 0;
    for (const auto& zone : random.groups[0].zones)
        (zone.sample.getFileName() == "a.wav" ? a : b)++;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
}

TEST(SfzMapping, WhatCannotBePlayedIsListedWithFileAndLine)
{
    const auto mapped = mapText("<control> set_cc1=10\n"
                                "<region> sample=a.wav cutoff=500 pitch_keytrack=50 trigger=first bend_up=1200\n"
                                "<region> sample=missing.wav\n"
                                "<region> key=60\n"
                                "<region> sample=c.wav lokey=70 hikey=60\n"
                                "<region> sample=d.wav volume=loud off_mode=normal group=1 off_by=1\n"
                                "<region> sample=*sine\n");
    const struct
    {
        const char* where;
        const char* text;
    } expected[] = {
        { "test.sfz:1", "opcode \"set_cc1\" not mapped" },
        { "test.sfz:2", "opcode \"cutoff\" not mapped" },
        { "test.sfz:2", "pitch_keytrack=50 played as 100" },
        { "test.sfz:2", "trigger=first played as attack" },
        { "test.sfz:2", "bend_up=1200 not mapped" },
        { "test.sfz:3", "sample \"missing.wav\": no such file (region skipped)" },
        { "test.sfz:4", "region without a sample" },
        { "test.sfz:5", "no note reaches" },
        { "test.sfz:6", "volume=loud is not a number" },
        { "test.sfz:6", "off_mode=normal played as fast" },
        { "test.sfz:7", "generated sound" },
    };
    for (const auto& e : expected)
        EXPECT_TRUE(hasLine(mapped, e.where, e.text)) << e.where << " " << e.text << "\n" << allLines(mapped);
    // Only a.wav and d.wav become zones, yet regionsRead counts all six regions, including the
    // ones that were skipped.
    EXPECT_EQ(mapped.zoneCount(), 2u);
    EXPECT_EQ(mapped.regionsRead, 6);

    // A file whose only region is skipped maps to no zones at all.
    EXPECT_EQ(mapText("<region> sample=missing.wav\n").zoneCount(), 0u);
}

// A group number no integer holds is kept within 32 bits and said so.
TEST(SfzMapping, GroupNumbersOutsideThirtyTwoBitsAreKeptWithinThem)
{
    // Both values are kept within 32 bits and reported, and the region still maps to a zone.
    const auto mapped = mapText("<region> sample=a.wav group=1e92 off_by=-1e92\n");
    EXPECT_TRUE(hasLine(mapped, "test.sfz:1", "group=1e92 is outside")) << allLines(mapped);
    EXPECT_TRUE(hasLine(mapped, "test.sfz:1", "off_by=-1e92 is outside")) << allLines(mapped);
    EXPECT_EQ(mapped.zoneCount(), 1u);
}

// note_offset and octave_offset move every note the file names; a range's bound moved
// off the keyboard stays on its edge. pitch_keycenter=sample takes the file's unity note.
TEST(SfzMapping, NoteOffsetsAndTheSamplesUnityNote)
{
    const struct
    {
        const char* text;
        int low, high, root;
        const char* line;   // a not-mapped line it must give, or ""
    } cases[] = {
        { "<control> octave_offset=-1 note_offset=2\n<region> sample=a.wav key=60", 50, 50, 50, "" },
        { "<control> octave_offset=1\n<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=c4", 12, 127, 72, "" },
        // Only what the file names moves: the default root key stays 60.
        { "<control> octave_offset=-1\n<region> sample=a.wav lokey=0 hikey=127", 0, 115, 60, "" },
        { "<region> sample=rooted.wav pitch_keycenter=sample", 0, 127, rootedSampleKey, "" },
        { "<region> sample=a.wav pitch_keycenter=sample", 0, 127, 60, "names no unity note" },
        { "<control> octave_offset=-1\n<region> sample=a.wav pitch_keycenter=5", 0, 127, 60, "off the keyboard" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto mapped = mapText(std::string(c.text) + "\n");
        ASSERT_EQ(mapped.zoneCount(), 1u) << allLines(mapped);
        const auto& zone = mapped.groups[0].zones[0].record;
        EXPECT_EQ(zone.lowKey, c.low);
        EXPECT_EQ(zone.highKey, c.high);
        EXPECT_EQ(zone.rootKey, c.root);
        // An empty line text means no not-mapped line is expected at all.
        if (*c.line != 0)
        {
            EXPECT_TRUE(hasLine(mapped, "test.sfz", c.line)) << allLines(mapped);
        }
        else
        {
            EXPECT_TRUE(mapped.notMapped.empty()) << allLines(mapped);
        }
    }
    // A key moved off the keyboard reaches no note.
    const auto gone = mapText("<control> note_offset=-5\n<region> sample=a.wav key=2\n");
    EXPECT_EQ(gone.zoneCount(), 0u);
    EXPECT_TRUE(hasLine(gone, "test.sfz:2", "off the keyboard")) << allLines(gone);
}
