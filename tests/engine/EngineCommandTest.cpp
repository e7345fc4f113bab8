// The window's orders as the engine applies them on the audio thread: group
// activation commands and "Stop all sound", beside a host's all sound off.

#include "EngineFixture.h"

#include "engine/MEngineCommand.h"
#include "voices/MVoice.h"

#include <initializer_list>
#include <set>

using namespace enginetest;

namespace
{
class EngineCommandTest : public EngineTest
{
protected:
    // Far more groups than a MIDI data byte counts; only manual ones, so that
    // no trigger moves them.
    static constexpr int groupTotal = 200;

    void SetUp() override
    {
        EngineTest::SetUp();
        while (engine.groupCount() < groupTotal)
            engine.createGroup("Group " + std::to_string(engine.groupCount()));
        for (int g = 0; g < groupTotal; ++g)
            engine.group(g)->record.trigger = GroupRecord::Manual;
    }

    void activateOnly(std::initializer_list<int> indices)
    {
        engine.deactivateAllGroups();
        for (int g : indices)
            engine.activateGroup(engine.group(g));
    }

    std::set<int> activeIndices() const
    {
        std::set<int> active;
        for (int g = 0; g < engine.groupCount(); ++g)
        {
            const bool listed = engine.isGroupActive(engine.group(g));
            EXPECT_EQ(engine.group(g)->record.active, listed ? 1 : 0) << "group " << g;
            if (listed)
                active.insert(g);
        }
        return active;
    }

    void send(MEngineCommand command, int groupIndex) { ASSERT_TRUE(engine.eventQueue().push(engineCommand(command, groupIndex))); }

    int activeVoices() const
    {
        int count = 0;
        for (int v = 0; v < engine.voiceCount(); ++v)
            count += engine.voice(v)->isActive() ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F(EngineCommandTest, GroupCommandsSetTheActiveGroupsAtTheNextBlock)
{
    using enum MEngineCommand;
    struct Case
    {
        std::initializer_list<int> before;
        MEngineCommand command;
        int group;
        std::set<int> after;
    };
    const Case cases[] = {
        { { 0, 1, 3 }, makeOnlyActiveGroup, 2, { 2 } },
        { { 0, 1 }, makeOnlyActiveGroup, 1, { 1 } },
        { {}, makeOnlyActiveGroup, 199, { 199 } },
        { { 0 }, activateGroup, 3, { 0, 3 } },
        { { 0 }, activateGroup, 0, { 0 } },
        { { 0 }, activateGroup, 150, { 0, 150 } },
        { { 0, 1, 2 }, deactivateGroup, 1, { 0, 2 } },
        { { 0 }, deactivateGroup, 3, { 0 } },
        { { 0, 130 }, deactivateGroup, 130, { 0 } },
        // A group that is not (or no longer) there: nothing changes.
        { { 0, 1 }, makeOnlyActiveGroup, groupTotal, { 0, 1 } },
        { { 0, 1 }, activateGroup, -1, { 0, 1 } },
        { { 0, 1 }, deactivateGroup, groupTotal + 16384, { 0, 1 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "command " << static_cast<int>(c.command) << " on group " << c.group);
        activateOnly(c.before);
        const auto before = activeIndices();
        send(c.command, c.group);
        EXPECT_EQ(activeIndices(), before) << "the window leaves the list to the audio thread";
        render(1);
        EXPECT_EQ(activeIndices(), c.after);
    }
}

// A command goes before the notes queued behind it in the same block, and leaves
// notes that already sound alone: only new notes follow the active groups.
TEST_F(EngineCommandTest, CommandsApplyInQueueOrderAndSoundingNotesPlayOn)
{
    addZone(constantWave(8192), 0, 127, 0, 127, engine.group(0));
    addZone(constantWave(4096), 0, 127, 0, 127, engine.group(1));
    activateOnly({ 0 });
    noteOn(60);
    render(64);

    send(MEngineCommand::makeOnlyActiveGroup, 1);
    noteOn(64);
    send(MEngineCommand::deactivateGroup, 1);
    noteOn(67);
    render(64);

    EXPECT_EQ(activeIndices(), std::set<int> {});
    int sounding = 0;
    for (int v = 0; v < engine.voiceCount(); ++v)
        if (const MVoice* voice = engine.voice(v); voice->isActive())
        {
            ++sounding;
            EXPECT_FALSE(voice->isReleasing()) << "note " << int(voice->note());
            EXPECT_EQ(voice->zone()->group, voice->note() == 60 ? engine.group(0) : engine.group(1));
        }
    EXPECT_EQ(sounding, 2) << "60 from group 0 plays on, 64 from group 1 started, 67 found no active group";
}

// The window's "Stop all sound" and a host's all sound off: every voice fades out
// over about a millisecond, whatever its channel, group, phase or queued note, and
// nothing sounds afterwards.
TEST_F(EngineCommandTest, AllSoundOffFadesEveryVoiceAndLeavesSilence)
{
    struct Case
    {
        const char* what;
        int voices;
    };
    for (const bool fromWindow : { true, false })
    for (const Case c : { Case { "held notes on several channels and groups", 8 },
                          Case { "a long release", 8 },
                          Case { "a stolen voice with its new note queued", 1 } })
    {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(fromWindow ? "the window's stop" : "controller 120");
        engine.settings.voiceCount = c.voices;
        engine.createVoices();
        if (engine.group(0)->zoneCount() == 0)
        {
            addZone(constantWave(4096, 44100), 0, 127, 0, 127, engine.group(0));
            addZone(constantWave(2048, 44100), 0, 127, 0, 127, engine.group(1));
            for (int g : { 0, 1 })
            {
                engine.group(g)->zone(0)->record.releaseMs = 2000.0f;
                engine.group(g)->updateZones();
            }
        }
        activateOnly({ 0, 1 });
        noteOn(60, 127, 0, 0);
        noteOn(64, 127, 0, 5);
        if (std::string(c.what) == "a long release")
            noteOff(60);
        render(300);
        if (std::string(c.what) == "a stolen voice with its new note queued")
        {
            noteOn(67);
            render(1);
            ASSERT_TRUE(engine.voice(0)->isPending());
        }
        ASSERT_GT(activeVoices(), 0);

        if (fromWindow)
            send(MEngineCommand::stopAllSound, -1);
        else
            controller(120, 0);
        const auto left = render(4096).first;
        float largestStep = 0.0f;
        for (std::size_t i = 1; i < left.size(); ++i)
            largestStep = std::max(largestStep, std::fabs(left[i] - left[i - 1]));
        EXPECT_LT(largestStep, 0.05f) << "a fade, not a cut";
        EXPECT_GT(std::fabs(left[0]), 0.0f) << "the fade starts from where the notes were";
        EXPECT_EQ(peak(left, 150), 0.0f) << "gone after the fade";
        EXPECT_EQ(activeVoices(), 0);
        EXPECT_EQ(activeIndices(), (std::set<int> { 0, 1 })) << "the groups stay as they were";
    }
}

// A host's all sound off is MIDI, which group triggers see; the window's stop is
// not, so groups that follow no trigger stay as the window set them.
TEST_F(EngineCommandTest, TheWindowsStopLeavesGroupsAsTheWindowSetThem)
{
    for (int g : { 0, 1 })
        engine.group(g)->record.trigger = GroupRecord::Always;
    activateOnly({ 0 });
    send(MEngineCommand::stopAllSound, -1);
    render(64);
    EXPECT_EQ(activeIndices(), (std::set<int> { 0 }));
}
