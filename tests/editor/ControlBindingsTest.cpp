// The control table: what each knob, fader, combo box, toggle and label id writes
// into the engine, reads back and resets to.

#include "editor/CControlBindings.h"
#include "editor/CEngineCommandSender.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Fixture with a four-group instrument whose current group is 1 ("Staccato"). The members must
// stay in this order: the command sender holds the instrument's event queue, and the bindings hold
// both, so each must be built after what it refers to.
class ControlBindingsTest : public ::testing::Test
{
protected:
    // Clearing first leaves exactly four groups, indexes 0 to 3 in creation order. Selecting 1
    // makes Staccato the group that empty or zero masks fall back to.
    void SetUp() override
    {
        instrument.clearInstrument();
        for (const char* name : {"Sustain", "Staccato", "Release", "Pad"})
            instrument.createGroup(name);
        instrument.selectGroup(1);
    }

    // Turns a resolved group pointer back into its index by linear search, so mask results can be
    // compared as plain index lists; -1 marks a pointer the instrument does not hold.
    int indexOf(const MGroup* g) const
    {
        for (int i = 0; i < instrument.groupCount(); ++i)
            if (instrument.group(i) == g)
                return i;
        return -1;
    }

    // Drains every pending event, so a later call sees only what was sent after this one.
    // Reserving the queue's capacity gives the vector room for the most the queue can hold.
    std::vector<MMidiEvent> takeEvents()
    {
        std::vector<MMidiEvent> events;
        events.reserve(MEventQueue::capacity);
        instrument.eventQueue().takeAll(events);
        return events;
    }

    // Runs a one-sample block: the audio thread applies what the window sent.
    void applySentCommands()
    {
        // One stereo frame of scratch output that is thrown away; only the commands the render
        // applies matter.
        float left = 0.0f, right = 0.0f;
        float* channels[] = { &left, &right };
        instrument.render(channels, 2, 1);
    }

    MInstrument instrument;
    CEngineCommandSender commands { instrument.eventQueue() };
    CControlBindings bindings { instrument, commands };
};
} // namespace

// Each row writes a normalized control value, then checks the stored field, the value read back
// and the reset value. Rows run in sequence on the same settings, so a later row for an id
// overwrites an earlier one.
TEST_F(ControlBindingsTest, KnobIdsWriteReadAndResetTheirSettings)
{
    const auto& s = instrument.settings;
    // Exactly one of the two field pointers is set per row, matching the field's type.
    struct Case
    {
        int id;
        double x;
        double stored;      // the field after the write
        double readBack;    // the control value it reads back as
        double reset;       // the double-click value, -1 for none
        const float* floatField;
        const int32_t* intField;
    };
    // Stored values are not always x itself. Both gain rows fit stored = 36x − 30: 0.5 gives -12
    // and 30/36 gives 0. Id 8 stores -22 for 0.25 but reads back 1 − 22/30 ≈ 0.267. Id 4 reads
    // back 0.501, not the 0.5 it was given.
    const Case cases[] = {
        {1, 0.25, 250.0, 0.25, 0.5, &s.glideTime, nullptr},
        {2, 0.5, -12.0, 0.5, 30.0f / 36.0f, &s.gainDb, nullptr},
        {2, 30.0f / 36.0f, 0.0, 30.0f / 36.0f, 30.0f / 36.0f, &s.gainDb, nullptr},
        {3, 0.0, -1.0, 0.0, 0.5, &s.pan, nullptr},
        {4, 0.5, 10.02, 0.501, 0.0, &s.lfoRate, nullptr},
        {5, 0.7, 0.7, 0.7, 0.0, &s.lfoDepth, nullptr},
        {6, 0.3, 0.3, 0.3, 0.0, &s.effectsLevel, nullptr},
        {7, 0.5, -30.0, 0.5, 0.0, nullptr, &s.velocityFloorDb},
        {8, 0.25, -22.0, -22.0 / 30.0 + 1.0, 1.0, nullptr, &s.velocityRangeDb},
        {10, 0.03125, 0.03125, 0.03125, 1.0, &s.filterCutoff, nullptr},
        {11, 0.5, 63.0, 63.0 / 127.0, -1.0, nullptr, &s.fixedVelocity},
        {400, 0.9, 0.9, 0.9, 0.5, &s.distortionDrive, nullptr},
        {402, 0.1, 0.1, 0.1, 0.5, &s.distortionMix, nullptr},
        {405, 0.6, 0.6, 0.6, 0.25, &s.delayTime, nullptr},
        {406, 0.6, 0.6, 0.6, 0.3, &s.delayFeedback, nullptr},
        {414, 0.2, 0.2, 0.2, 0.5, &s.reverbMix, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        bindings.writeControlValue({}, c.id, c.x);
        // Int fields are widened to double, so both field kinds are checked against the same
        // tolerance.
        const double stored = c.floatField != nullptr ? *c.floatField : *c.intField;
        EXPECT_NEAR(stored, c.stored, 1e-4);
        // The group argument is null because these ids are instrument-wide settings.
        EXPECT_NEAR(bindings.readControlValue(nullptr, c.id), c.readBack, 1e-5);
        EXPECT_NEAR(CControlBindings::defaultControlValue(c.id), c.reset, 1e-7);
    }

    // The pitch wheel is the engine's, not a stored setting.
    bindings.writeControlValue({}, 9, 1.0);
    // Id 9 is checked against the engine's wheel state, because there is no settings field to
    // compare.
    EXPECT_FLOAT_EQ(instrument.pitchWheel(), 1.0f);
    EXPECT_DOUBLE_EQ(bindings.readControlValue(nullptr, 9), 1.0);

    // Ids outside the table are inert.
    const auto before = instrument.settings;
    // These ids fall in the gaps around the known ranges or below zero. They are passed real
    // resolved groups, so any group-id handling also sees them. Reads give 0 and defaults give -1.
    for (const int id : {0, 12, 99, 108, 199, 403, 415, 1000, -3})
    {
        bindings.writeControlValue(bindings.resolveGroups({}), id, 0.7);
        EXPECT_EQ(bindings.readControlValue(instrument.group(0), id), 0.0) << id;
        EXPECT_EQ(CControlBindings::defaultControlValue(id), -1.0) << id;
    }
    // The settings must match byte for byte and the queue must be empty, so an unknown id neither
    // stores anything nor sends a controller.
    EXPECT_EQ(std::memcmp(&before, &instrument.settings, sizeof before), 0);
    EXPECT_TRUE(takeEvents().empty());
}

// Both changes are checked right after the write, with no render in between, so they cannot depend
// on the audio thread. -12 dB is a gain of about 0.251.
TEST_F(ControlBindingsTest, GainAndFilterChangesReachTheEngineAtOnce)
{
    bindings.writeControlValue({}, 2, 0.5);
    EXPECT_NEAR(instrument.masterGainTarget, juce::Decibels::decibelsToGain(-12.0f), 1e-4);

    // The filter type is set to low pass first, so the later cutoff write must visibly change the
    // first filter's b0 coefficient.
    bindings.writeComboIndex({}, 7, 1); // "Low Pass"
    EXPECT_EQ(instrument.settings.filterType, 1);
    const float lowPassB0 = instrument.masterFilter(0).b0;
    bindings.writeControlValue({}, 10, 0.03125);
    EXPECT_NE(instrument.masterFilter(0).b0, lowPassB0) << "the cutoff re-derives the filter";
}

// Ids 274 and 201 send controllers 74 and 1 (the id minus 200). By that rule 330 would be
// controller 130, so only two events are queued. The value 0.5 becomes 64 and 1.0 becomes 127.
// Status 0xB0 is a MIDI control change on channel 1.
TEST_F(ControlBindingsTest, ControllerKnobsSendTheirControllerOnChannelOne)
{
    bindings.writeControlValue({}, 274, 0.5);
    bindings.writeControlValue({}, 201, 1.0);
    // Past controller 127 there is no controller to send.
    bindings.writeControlValue({}, 330, 1.0);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].status, 0xB0);
    EXPECT_EQ(events[0].data1, 74);
    EXPECT_EQ(events[0].data2, 64);
    EXPECT_EQ(events[0].position, -1);
    EXPECT_EQ(events[1].data1, 1);
    EXPECT_EQ(events[1].data2, 127);
    EXPECT_EQ(CControlBindings::defaultControlValue(274), -1.0);
}

// A mask is a decimal number whose bit n selects group n. "5" is binary 101, giving groups 0 and
// 2; "15" sets all four bits. "16" sets only bit 4, beyond group 3, so it falls back to the
// current group. "-4" selects bit 2, and "000008" selects bit 3.
TEST_F(ControlBindingsTest, GroupMasksAddressGroupsByTheirBits)
{
    struct Case
    {
        juce::String mask;
        std::vector<int> groups;
    };
    // 10^400 equals 2^400·5^400, so it is a multiple of 2^400; adding 3 then sets only bits 0 and
    // 1 below bit 400.
    const Case cases[] = {
        {"5", {0, 2}},
        {"15", {0, 1, 2, 3}},
        {"0", {1}},             // no bit: the current group
        {"", {1}},
        {"16", {1}},            // only a bit beyond the last group
        {"-4", {2}},            // the magnitude counts
        {"000008", {3}},
        // 10^400 + 3: every bit below 400 but the two lowest is clear.
        {"1" + juce::String::repeatedString("0", 399) + "3", {0, 1}},
    };
    for (const auto& c : cases)
    {
        std::vector<int> indexes;
        // Resolved groups come back in ascending index order, as every expected list shows.
        for (auto* g : bindings.resolveGroups(c.mask))
            indexes.push_back(indexOf(g));
        EXPECT_EQ(indexes, c.groups) << c.mask.substring(0, 20);
    }

    // A mask of a million digits is read in linear time.
    const auto huge = juce::String::repeatedString("9", 1000000);
    // 10^1000000 − 1 is odd, so bit 0 is set and group 0 at least must be found.
    EXPECT_FALSE(bindings.resolveGroups(huge).empty());
}

// Group ids write into the record of each addressed group, but read from the single group passed
// in.
TEST_F(ControlBindingsTest, GroupIdsWriteEveryAddressedGroupAndReadTheFirst)
{
    const auto groups = bindings.resolveGroups("5");
    // 0.75 stores an attack scale of 1.5, and 0.25 stores 0.5 below.
    bindings.writeControlValue(groups, 101, 0.75);
    EXPECT_FLOAT_EQ(instrument.group(0)->record.attackScale, 1.5f);
    EXPECT_FLOAT_EQ(instrument.group(2)->record.attackScale, 1.5f);
    EXPECT_FLOAT_EQ(instrument.group(1)->record.attackScale, 1.0f) << "group 1 is not addressed";
    EXPECT_DOUBLE_EQ(bindings.readControlValue(instrument.group(0), 101), 0.75);

    // Mask "0" resolves to the current group, index 1.
    bindings.writeControlValue(bindings.resolveGroups("0"), 101, 0.25);
    EXPECT_FLOAT_EQ(instrument.group(1)->record.attackScale, 0.5f) << "the current group";

    // A member pointer lets each row name which GroupRecord field to check.
    struct Case
    {
        int id;
        double x;
        float GroupRecord::* field;
        float stored;
    };
    // Only group 2 is checked, although group 0 is written too. Each of these ids reads back
    // exactly the x it was given.
    const Case cases[] = {
        {100, 0.5, &GroupRecord::gainDb, -12.0f},
        {102, 1.0, &GroupRecord::decayScale, 2.0f},
        {103, 0.0, &GroupRecord::sustainScale, 0.0f},
        {104, 0.5, &GroupRecord::releaseScale, 1.0f},
        {105, 0.25, &GroupRecord::releaseFadeMs, 250.0f},
        {106, 1.0, &GroupRecord::pan, 1.0f},
        {107, 0.75, &GroupRecord::tuneSemitones, 6.0f},
    };
    for (const auto& c : cases)
    {
        bindings.writeControlValue(groups, c.id, c.x);
        EXPECT_FLOAT_EQ(instrument.group(2)->record.*c.field, c.stored) << c.id;
        EXPECT_NEAR(bindings.readControlValue(instrument.group(2), c.id), c.x, 1e-6) << c.id;
    }

    // Without any group, group ids address nothing.
    instrument.clearInstrument();
    // Once the instrument is cleared there are no groups, so even a set bit resolves to nothing.
    // Writing to an empty list then changes nothing, and reading with a null group gives 0.
    EXPECT_TRUE(bindings.resolveGroups("1").empty());
    bindings.writeControlValue(bindings.resolveGroups("1"), 101, 1.0);
    EXPECT_EQ(bindings.readControlValue(nullptr, 101), 0.0);
}

// Ids 1 to 7 and 200 to 201 are instrument-wide combo boxes. Ids 100 to 102 are written into group
// records.
TEST_F(ControlBindingsTest, ComboBoxesStoreTheItemIndex)
{
    const auto& s = instrument.settings;
    const struct
    {
        int id;
        const int32_t* field;
    } settings[] = {{1, &s.interpolation}, {2, &s.velocityCurve}, {3, &s.polyMode}, {4, &s.lfoShape},
                    {5, &s.lfoTarget},     {6, &s.lfoDepthSource}, {7, &s.filterType}, {200, &s.delaySyncLeft},
                    {201, &s.delaySyncRight}};
    for (const auto& c : settings)
    {
        bindings.writeComboIndex({}, c.id, 2);
        EXPECT_EQ(*c.field, 2) << c.id;
        EXPECT_EQ(bindings.readComboIndex(nullptr, c.id), 2) << c.id;
    }

    const auto groups = bindings.resolveGroups("3");
    bindings.writeComboIndex(groups, 100, 2);
    bindings.writeComboIndex(groups, 101, 1);
    // Index 40 is stored as 15, the last output pair.
    bindings.writeComboIndex(groups, 102, 40);
    for (auto* g : groups)
    {
        EXPECT_EQ(g->record.trigger, 2);
        EXPECT_EQ(g->record.roundRobinMode, 1);
        EXPECT_EQ(g->record.outputPair, 15) << "output pairs stop at Output 16";
    }
    EXPECT_EQ(bindings.readComboIndex(instrument.group(0), 102), 15);
    // Unlike a knob read, an id that is not a combo gives no value rather than 0.
    EXPECT_FALSE(bindings.readComboIndex(nullptr, 8).has_value());
}

// Effect toggles store 1 or 0 in their enable flag.
TEST_F(ControlBindingsTest, TogglesSwitchEffectsAndGroups)
{
    const auto& s = instrument.settings;
    const struct
    {
        int id;
        const int32_t* flag;
    } effects[] = {{200, &s.distortionEnable}, {201, &s.delayEnable}, {202, &s.chorusEnable},
                   {203, &s.reverbEnable},     {204, &s.irEnable}};
    for (const auto& e : effects)
    {
        bindings.writeToggle({}, e.id, true);
        EXPECT_EQ(*e.flag, 1) << e.id;
        EXPECT_EQ(bindings.readToggle(nullptr, e.id), true);
        bindings.writeToggle({}, e.id, false);
        EXPECT_EQ(*e.flag, 0) << e.id;
    }

    auto* pad = instrument.group(3);
    const std::vector<MGroup*> padOnly { pad };
    bindings.writeToggle(padOnly, 100, true);
    bindings.writeToggle(padOnly, 101, true);
    EXPECT_EQ(pad->record.releaseTrigger, 1);
    EXPECT_EQ(pad->record.muted, 1);
    EXPECT_EQ(bindings.readToggle(pad, 100), true);
    EXPECT_EQ(bindings.readToggle(pad, 101), true);

    bindings.writeToggle(padOnly, 102, true);
    // Toggle 102 only queues the change, so activity must be checked after applySentCommands, not
    // straight after the write.
    EXPECT_FALSE(instrument.isGroupActive(pad)) << "the audio thread activates it";
    applySentCommands();
    EXPECT_TRUE(instrument.isGroupActive(pad));
    EXPECT_EQ(bindings.readToggle(pad, 102), true);
    bindings.writeToggle(padOnly, 102, false);
    applySentCommands();
    EXPECT_FALSE(instrument.isGroupActive(pad));
    EXPECT_EQ(bindings.readToggle(pad, 102), false);

    // Id 10 has no toggle reading, so the caller keeps that button's state.
    EXPECT_FALSE(bindings.readToggle(pad, 10).has_value()) << "note buttons keep their own state";
}

TEST_F(ControlBindingsTest, LabelsShowNamesOfTheInstrumentAndItsGroups)
{
    instrument.name = "Glass Piano";
    instrument.deactivateAllGroups();
    instrument.activateGroup(instrument.group(2));
    // Groups are activated in the order 2 then 0, yet label 3 lists them by index.
    instrument.activateGroup(instrument.group(0));

    EXPECT_EQ(bindings.labelText(1), "Glass Piano");
    EXPECT_EQ(bindings.labelText(2), "Staccato");
    EXPECT_EQ(bindings.labelText(3), "Sustain Release ") << "in group order, each followed by a space";
    EXPECT_FALSE(bindings.labelText(4).has_value());

    // An index of -1 makes group 0 the current group.
    instrument.selectGroup(-1);
    EXPECT_EQ(bindings.labelText(2), "Sustain") << "the first group becomes current";
    EXPECT_EQ(instrument.selectedGroupIndex(), 0);

    instrument.clearInstrument();
    // With no groups left there is no current group, so label 2 has no text.
    EXPECT_FALSE(bindings.labelText(2).has_value());
}
