/*
 * Checks COSP's host parameters: order, ids, names, ranges and tree groups as a host sees them. It
 * then checks that each host value writes only its own field, either in the engine's settings or
 * in one group's record, by comparing raw bytes before and after. Indices 0..22 are instrument and
 * effect parameters; 23..92 are seven per group for ten groups, found through groupParameter. Each
 * test gets a fresh processor prepared at 44.1 kHz with no editor open. The editor test opens one
 * and runs deliverPostedMessages, so refreshes posted by parameter changes arrive before it
 * checks.
 */
#include "editor/COSPGUI.h"
#include "MessageLoop.h"
#include "samples/MZone.h"
#include "plugin/COSP.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace
{
// Group parameters follow the 23 instrument and effect parameters at indices 0..22.
constexpr int firstGroupParameter = 23;
// In order: gain, pan, tune, attack, decay, sustain, release.
constexpr int parametersPerGroup = 7;

using namespace messageloop;

// Index of a group parameter: group number 1..10, position 0..6 within its group.
constexpr int groupParameter(int groupNumber, int position)
{
    // For example, group 3 at position 3 (Group 3 Attack) gives 23 + 2*7 + 3 = 40, and group 10 at
    // position 6 gives 92, the last parameter.
    return firstGroupParameter + (groupNumber - 1) * parametersPerGroup + position;
}

// Takes a raw byte copy of a record, padding included, so whole structs can be compared and single
// fields read by offset.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// memcpy avoids a misaligned or type-punned read; offset must leave sizeof(T) bytes inside the
// vector.
template <typename T>
T fieldAt(const std::vector<uint8_t>& bytes, int offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Every byte outside the 4-byte field at offset is as it was.
void expectOnlyFieldChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int offset)
{
    ASSERT_EQ(before.size(), after.size());
    // Every field checked here is 4 bytes wide, either a float or an int32 flag, so bytes
    // offset..offset+3 are the only ones skipped.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i < static_cast<std::size_t>(offset) || i >= static_cast<std::size_t>(offset) + 4)
        {
            ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed, expected only offset " << offset;
        }
}

class ParametersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new processor for each test, so that values written in one test never carry into the
        // next.
        processor = std::make_unique<COSP>();
        processor->setRateAndBufferSizeDetails(44100.0, 256);
        processor->prepareToPlay(44100.0, 256);
        // The tests start with no editor; only the editor test creates one.
        ASSERT_EQ(processor->getActiveEditor(), nullptr);
    }

    juce::RangedAudioParameter& parameter(int index)
    {
        // getParameters() is in host order, so its position matches the parameter index checked in
        // the tests.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor->getParameters()[index]);
        EXPECT_NE(p, nullptr) << "parameter " << index;
        return *p;
    }

    std::unique_ptr<COSP> processor;
};

struct ExpectedParameter
{
    int index;
    const char* id;
    const char* name;
    const char* label;
    float minimum, maximum, defaultValue;
    bool isSwitch;
};

// Host order differs from id order. For example, Glide Time at index 2 has id 1, and Chorus Mod
// (409) stands before Chorus Frequency (408).
const ExpectedParameter instrumentAndEffectParameters[] {
    { 0, "2", "Gain", "dB", -60.0f, 6.0f, 0.0f, false },
    { 1, "3", "Pan", "", -1.0f, 1.0f, 0.0f, false },
    { 2, "1", "Glide Time", "s", 0.0f, 1.0f, 0.0f, false },
    { 3, "10", "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, false },
    { 4, "4", "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, false },
    { 5, "5", "LFO Depth", "", 0.0f, 1.0f, 1.0f, false },
    { 6, "200", "Distortion Enable", "", 0.0f, 1.0f, 0.0f, true },
    { 7, "400", "Distortion Drive", "", 0.0f, 1.0f, 0.0f, false },
    { 8, "401", "Distortion Gain", "", 0.0f, 1.0f, 0.0f, false },
    { 9, "402", "Distortion Mix", "", 0.0f, 1.0f, 0.0f, false },
    { 10, "201", "Delay Enable", "", 0.0f, 1.0f, 0.0f, true },
    { 11, "405", "Delay Time", "s", 0.0f, 8.0f, 0.0f, false },
    { 12, "406", "Delay Feedback", "", 0.0f, 1.0f, 0.0f, false },
    { 13, "407", "Delay Mix", "", 0.0f, 1.0f, 0.0f, false },
    { 14, "202", "Chorus Enable", "", 0.0f, 1.0f, 0.0f, true },
    { 15, "409", "Chorus Mod", "", 0.0f, 1.0f, 0.0f, false },
    { 16, "408", "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, false },
    { 17, "410", "Chorus Mix", "", 0.0f, 1.0f, 0.0f, false },
    { 18, "203", "Reverb Enable", "", 0.0f, 1.0f, 0.0f, true },
    { 19, "411", "Reverb Size", "", 0.0f, 1.0f, 0.0f, false },
    { 20, "412", "Reverb Damping", "", 0.0f, 1.0f, 0.0f, false },
    { 21, "413", "Reverb Width", "", 0.0f, 1.0f, 0.0f, false },
    { 22, "414", "Reverb Mix", "", 0.0f, 1.0f, 0.0f, false },
};

// typeCode is the second half of a group parameter's id, after the zero-based group index: "9 107"
// is Group 10 Tune.
struct ExpectedGroupParameter
{
    int typeCode;
    const char* baseName;
    const char* label;
    float minimum, maximum, defaultValue;
};

// Attack to release are scales with a neutral value of 1 in a range of 0..2.
const ExpectedGroupParameter groupParameters[] {
    { 100, "Gain", "dB", -60.0f, 6.0f, 0.0f },
    { 106, "Pan", "", -1.0f, 1.0f, 0.0f },
    { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f },
    { 101, "Attack", "", 0.0f, 2.0f, 1.0f },
    { 102, "Decay", "", 0.0f, 2.0f, 1.0f },
    { 103, "Sustain", "", 0.0f, 2.0f, 1.0f },
    { 104, "Release", "", 0.0f, 2.0f, 1.0f },
};
} // namespace

// --- What the host sees ---------------------------------------------------------------

TEST_F(ParametersTest, InstrumentAndEffectParametersInHostOrder)
{
    // 23 instrument and effect parameters plus 10 groups times 7.
    ASSERT_EQ(processor->getParameters().size(), 93);
    for (const auto& expected : instrumentAndEffectParameters)
    {
        SCOPED_TRACE(expected.name);
        auto& p = parameter(expected.index);
        EXPECT_EQ(p.getParameterIndex(), expected.index);
        EXPECT_EQ(p.getParameterID(), expected.id);
        EXPECT_EQ(p.getName(100), expected.name);
        EXPECT_EQ(p.getLabel(), expected.label);
        EXPECT_EQ(p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ(dynamic_cast<juce::AudioParameterBool*>(&p) != nullptr, expected.isSwitch);
        EXPECT_EQ(p.convertFrom0to1(p.getDefaultValue()), expected.defaultValue);
        if (!expected.isSwitch)
        {
            const auto& range = p.getNormalisableRange();
            EXPECT_EQ(range.start, expected.minimum);
            EXPECT_EQ(range.end, expected.maximum);
            // An interval of 0 means a continuous range with no steps.
            EXPECT_EQ(range.interval, 0.0f);
            // Glide Time and Filter Cutoff have skew 0.2, so normalised 0.5 maps to 0.5^5 =
            // 0.03125 of the range.
            const bool skewed = expected.index == 2 || expected.index == 3;
            EXPECT_EQ(range.skew, skewed ? 0.2f : 1.0f);
        }
    }
}

TEST_F(ParametersTest, SevenParametersForEachOfTenGroups)
{
    ASSERT_EQ(processor->getParameters().size(), 93);
    for (int number = 1; number <= 10; ++number)
        for (int position = 0; position < parametersPerGroup; ++position)
        {
            const auto& expected = groupParameters[position];
            const auto name = "Group " + juce::String(number) + " " + expected.baseName;
            SCOPED_TRACE(name);
            auto& p = parameter(groupParameter(number, position));
            // Ids use the zero-based group index, while names use the one-based group number.
            EXPECT_EQ(p.getParameterID(), juce::String(number - 1) + " " + juce::String(expected.typeCode));
            EXPECT_EQ(p.getName(100), name);
            EXPECT_EQ(p.getLabel(), expected.label);
            EXPECT_EQ(p.getCategory(), juce::AudioProcessorParameter::genericParameter);
            EXPECT_EQ(p.getNormalisableRange().start, expected.minimum);
            EXPECT_EQ(p.getNormalisableRange().end, expected.maximum);
            EXPECT_EQ(p.getNormalisableRange().skew, 1.0f);
            EXPECT_EQ(p.convertFrom0to1(p.getDefaultValue()), expected.defaultValue);
        }
    // Spot checks at both ends of the group block and on one id.
    EXPECT_EQ(parameter(23).getName(100), "Group 1 Gain");
    EXPECT_EQ(parameter(92).getName(100), "Group 10 Release");
    EXPECT_EQ(parameter(groupParameter(10, 2)).getParameterID(), "9 107");
}

TEST_F(ParametersTest, AnLv2HostGetsOneValidNameForEachParameter)
{
    // An LV2 host knows a parameter by a name made from its id; "1" and "9 107" are
    // not such names, and reduced to them "1" and "2" would become one parameter.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    // This processor believes it runs as LV2; the type is reset at once so that later processors
    // are built with an undefined wrapper type.
    const auto lv2 = std::make_unique<COSP>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    std::set<juce::String> names;
    for (auto* p : lv2->getParameters())
    {
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter&>(*p).getParameterID();
        // Each id must start with a letter or underscore and hold only ASCII letters, digits and
        // underscores.
        EXPECT_TRUE(id.isNotEmpty() && (juce::CharacterFunctions::isLetter(id[0]) || id[0] == '_')
                    && id.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")) << id;
        names.insert(id);
    }
    // The ids go into a set, so equal sizes mean no two ids collapsed into one.
    EXPECT_EQ(names.size(), lv2->getParameters().size());
    // "9 107" becomes p9_107: a letter prefix is added and the space becomes an underscore.
    EXPECT_EQ(names.count("p9_107"), 1u);
    EXPECT_NE(lv2->hostParameterForControl(107, 9), nullptr) << "the window finds the parameter by its new name";
}

TEST_F(ParametersTest, GroupsWithTheirIdsNamesAndMembers)
{
    struct ExpectedGroup
    {
        juce::String id, name;
        int firstIndex, parameterCount;
    };
    // Members are compared by pointer against the flat list, so a group must hold exactly the
    // parameters from firstIndex to firstIndex + count - 1.
    auto check = [this](const juce::AudioProcessorParameterGroup& group, const ExpectedGroup& expected) {
        SCOPED_TRACE(expected.id.toStdString());
        EXPECT_EQ(group.getID(), expected.id);
        EXPECT_EQ(group.getName(), expected.name);
        EXPECT_EQ(group.getSeparator(), "-");
        const auto members = group.getParameters(true);
        ASSERT_EQ(members.size(), expected.parameterCount);
        for (int i = 0; i < members.size(); ++i)
            EXPECT_EQ(members[i], processor->getParameters()[expected.firstIndex + i]);
    };

    const auto topLevel = processor->getParameterTree().getSubgroups(false);
    ASSERT_EQ(topLevel.size(), 3);
    // 6 instrument parameters (0..5), 17 effect parameters (6..22) and 70 group parameters
    // (23..92).
    check(*topLevel[0], { "instrument", "Instrument Parameters", 0, 6 });
    check(*topLevel[1], { "fxs", "Effect Parameters", 6, 17 });
    check(*topLevel[2], { "groups", "Group Parameters", 23, 70 });

    const auto effects = topLevel[1]->getSubgroups(false);
    ASSERT_EQ(effects.size(), 4);
    check(*effects[0], { "dist", "Distortion Parameters", 6, 4 });
    check(*effects[1], { "delay", "Delay Parameters", 10, 4 });
    check(*effects[2], { "chorus", "Chorus Parameters", 14, 4 });
    // Reverb has five members (enable, size, damping, width, mix), while the other effects have
    // four.
    check(*effects[3], { "reverb", "Reverb Parameters", 18, 5 });

    const auto groups = topLevel[2]->getSubgroups(false);
    ASSERT_EQ(groups.size(), 10);
    for (int number = 1; number <= 10; ++number)
    {
        // The ID ends in a space, so two spaces stand before "Parameters" in the name.
        const auto id = "Group " + juce::String(number) + " ";
        check(*groups[number - 1], { id, id + " Parameters", groupParameter(number, 0), parametersPerGroup });
    }
}

TEST_F(ParametersTest, ConstructionLeavesTheEngineSettingsAlone)
{
    // Parameter defaults that differ from a new engine's values must not reach it.
    const auto& settings = processor->instrument.settings;
    // Defaults differ from these values: Filter Cutoff and LFO Rate both default to 1, yet the
    // engine keeps 0 and 3 until a host value arrives.
    EXPECT_EQ(settings.filterCutoff, 0.0f);
    EXPECT_EQ(settings.lfoRate, 3.0f);
    EXPECT_EQ(settings.lfoDepth, 0.0f);
    EXPECT_EQ(settings.distortionDrive, 1.0f);
    EXPECT_EQ(settings.reverbSize, 0.6f);
    EXPECT_EQ(processor->instrument.group(0)->record.attackScale, 1.0f);
}

// --- Instrument and effect parameters write their field ------------------------------

TEST_F(ParametersTest, HostValueWritesOnlyItsOwnSettingsField)
{
    struct Case
    {
        int index;
        float normalised;
        int offset;
        float expected; // flags compare as integers
    };
    // offset is the field's byte position in the settings struct. Worked values: Gain 0.5 over
    // -60..6 gives -27, LFO Rate 0.5 over 0.001..20 gives 10.0005, and Delay Time 0.5 of 8 s gives
    // 4.
    const Case cases[] {
        { 0, 0.5f, 48, -27.0f },
        { 1, 0.75f, 52, 0.5f },
        { 2, 0.5f, 44, 31.25f },       // 0.5^5 s, kept in milliseconds
        { 3, 0.5f, 96, 0.03125f },     // 0.5^5
        { 4, 0.5f, 68, 10.0005f },
        { 5, 0.25f, 72, 0.25f },
        { 6, 1.0f, 108, 1.0f },
        { 7, 0.3f, 112, 0.3f },
        { 8, 0.4f, 116, 0.4f },
        { 9, 0.6f, 120, 0.6f },
        { 10, 1.0f, 136, 1.0f },
        { 11, 0.5f, 140, 4.0f },
        { 12, 0.9f, 148, 0.9f },
        { 13, 0.2f, 152, 0.2f },
        { 14, 1.0f, 156, 1.0f },
        { 15, 0.15f, 164, 0.15f },     // the mod comes first, but writes the mod field
        { 16, 0.85f, 160, 0.85f },
        { 17, 0.35f, 168, 0.35f },
        { 18, 1.0f, 172, 1.0f },
        { 19, 0.45f, 176, 0.45f },
        { 20, 0.55f, 180, 0.55f },
        { 21, 0.65f, 184, 0.65f },
        { 22, 0.75f, 188, 0.75f },
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(c.index);
        SCOPED_TRACE(p.getName(100).toStdString());
        const auto before = bytesOf(processor->instrument.settings);
        p.setValueNotifyingHost(c.normalised);
        const auto after = bytesOf(processor->instrument.settings);

        expectOnlyFieldChanged(before, after, c.offset);
        // Switches store an int32 flag, while every other parameter stores a float.
        if (dynamic_cast<juce::AudioParameterBool*>(&p) != nullptr)
            EXPECT_EQ(fieldAt<int32_t>(after, c.offset), static_cast<int32_t>(c.expected));
        else
            EXPECT_NEAR(fieldAt<float>(after, c.offset), c.expected, 1e-4f);
    }
}

TEST_F(ParametersTest, SwitchStoresOneWhenOnAndZeroWhenOff)
{
    auto& enable = parameter(6);
    auto& flag = processor->instrument.settings.distortionEnable;
    enable.setValueNotifyingHost(1.0f);
    EXPECT_EQ(flag, 1);
    enable.setValueNotifyingHost(0.0f);
    EXPECT_EQ(flag, 0);
    // Any host value from one half counts as on.
    enable.setValueNotifyingHost(0.7f);
    EXPECT_EQ(flag, 1);
}

TEST_F(ParametersTest, EngineRederivesWhatDependsOnTheField)
{
    auto& engine = processor->instrument;
    *dynamic_cast<juce::AudioParameterFloat*>(&parameter(0)) = 6.0f;
    // Assigning 6 dB through the float parameter must update the engine's linear target: 10^(6/20)
    // ≈ 1.995, and -60 dB gives 0.001.
    EXPECT_NEAR(engine.masterGainTarget, std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    *dynamic_cast<juce::AudioParameterFloat*>(&parameter(0)) = -60.0f;
    EXPECT_NEAR(engine.masterGainTarget, 0.001f, 1e-6f);

    parameter(1).setValueNotifyingHost(1.0f); // hard right
    // Normalised 1.0 is pan +1, fully right, so the left gain is 0.
    EXPECT_NEAR(engine.panLeft, 0.0f, 1e-6f);
    EXPECT_GT(engine.panRight, 0.5f);
}

TEST_F(ParametersTest, HostChangeOverwritesWhatTheInstrumentPutInTheField)
{
    auto& p = parameter(12);
    p.setValueNotifyingHost(0.5f);
    processor->instrument.settings.delayFeedback = 0.1f; // a load or saved state
    p.setValueNotifyingHost(0.5f);                     // the host repeats its last value
    // The value is expected to be written again even though the host value itself did not change.
    EXPECT_EQ(processor->instrument.settings.delayFeedback, 0.5f);
}

// --- Group parameters -----------------------------------------------------------------

TEST_F(ParametersTest, GroupParameterOfAMissingGroupStoresNothing)
{
    // A new processor has a single group, so groups 3 and 10 exist only as parameters.
    ASSERT_EQ(processor->instrument.groupCount(), 1);
    const auto before = bytesOf(processor->instrument.group(0)->record);
    parameter(groupParameter(3, 3)).setValueNotifyingHost(0.25f); // Group 3 Attack
    parameter(groupParameter(10, 0)).setValueNotifyingHost(0.0f);  // Group 10 Gain
    EXPECT_EQ(bytesOf(processor->instrument.group(0)->record), before);
}

TEST_F(ParametersTest, GroupParameterWritesOnlyItsGroupsField)
{
    auto& engine = processor->instrument;
    // Two more groups, so that group 3 (index 2) exists and has neighbours whose records must stay
    // untouched.
    engine.createGroup("Second");
    engine.createGroup("Third");
    ASSERT_EQ(engine.groupCount(), 3);

    struct Case
    {
        int position;
        float normalised;
        int offset;
        float expected;
    };
    // Offsets within a group record. For example, tune 0.25 over -12..12 gives -6 semitones, and
    // attack 0.25 of 0..2 gives 0.5.
    const Case cases[] {
        { 0, 0.5f, 72, -27.0f },  // gain, dB
        { 1, 0.75f, 84, 0.5f },   // pan
        { 2, 0.25f, 92, -6.0f },  // tune, semitones
        { 3, 0.25f, 32, 0.5f },   // attack scale
        { 4, 0.75f, 36, 1.5f },   // decay scale
        { 5, 0.0f, 40, 0.0f },    // sustain scale
        { 6, 1.0f, 44, 2.0f },    // release scale
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(groupParameter(3, c.position));
        SCOPED_TRACE(p.getName(100).toStdString());
        const auto first = bytesOf(engine.group(0)->record);
        const auto second = bytesOf(engine.group(1)->record);
        const auto before = bytesOf(engine.group(2)->record);
        p.setValueNotifyingHost(c.normalised);
        const auto after = bytesOf(engine.group(2)->record);

        expectOnlyFieldChanged(before, after, c.offset);
        EXPECT_NEAR(fieldAt<float>(after, c.offset), c.expected, 1e-5f);
        EXPECT_EQ(bytesOf(engine.group(0)->record), first);
        EXPECT_EQ(bytesOf(engine.group(1)->record), second);
    }
}

TEST_F(ParametersTest, GroupGainAtMinusThirtyDecibelsSilencesTheGroupsZones)
{
    auto& group = *processor->instrument.group(0);
    // A zone added directly to group 0, so the effect of the group gain shows on its zoneGain
    // without loading a file.
    ASSERT_TRUE(group.addZone(std::make_unique<MZone>(processor->instrument, "", nullptr, 0)));
    auto* zone = group.lastAddedZone();
    auto& gain = *dynamic_cast<juce::AudioParameterFloat*>(&parameter(groupParameter(1, 0)));

    // -29 dB gives 10^(-29/20) ≈ 0.0355, while -30 dB and anything below must give exactly 0.
    gain = -29.0f;
    EXPECT_NEAR(zone->zoneGain, std::pow(10.0f, -29.0f / 20.0f), 1e-5f);
    gain = -30.0f;
    EXPECT_EQ(zone->zoneGain, 0.0f);
    gain = -60.0f;
    EXPECT_EQ(zone->zoneGain, 0.0f);
    gain = 0.0f;
    // Back at 0 dB the zone gain must rise again to 1, not stay silenced.
    EXPECT_NEAR(zone->zoneGain, 1.0f, 1e-6f);
}

// --- The editor -------------------------------------------------------------------------

TEST_F(ParametersTest, ChangesRefreshAnOpenEditor)
{
    // A one-knob layout; the check below reads that knob as showing gainDb.
    processor->instrument.layout = R"(<Player><knob 2="2"/></Player>)";
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    auto* gui = dynamic_cast<COSPGUI*>(editor.get());
    ASSERT_NE(gui, nullptr);
    processor->reportsLoadFailures = false;
    // Called directly, so the panel is built from the layout set above before its knobs are read.
    gui->instrumentLoaded();
    auto* gainKnob = gui->playerPanel().knobs()[0];

    // A float, a switch, a group parameter of an existing group and one of a missing
    // group: after each the window shows the engine again (the knob is knocked off
    // its value first, so only a refresh brings it back).
    for (const int index : { 0, 6, groupParameter(1, 3), groupParameter(10, 6) })
    {
        SCOPED_TRACE(index);
        // 0.01 is a value the refresh would not produce here, so a match afterwards proves the
        // window was refreshed.
        gainKnob->setValue(0.01, juce::dontSendNotification);
        parameter(index).setValueNotifyingHost(0.8f);
        deliverPostedMessages();
        // The knob position for gain: gainDb 6 gives 1.0 and 0 gives about 0.833. Parameters other
        // than gain leave gainDb as it was, so the knob must return to the same place.
        EXPECT_NEAR(gainKnob->getValue(), (processor->instrument.settings.gainDb - 6.0) / 36.0 + 1.0, 1e-6);
    }

    // The processor is told before the editor is destroyed, so it no longer refers to it.
    processor->editorBeingDeleted(editor.get());
    editor.reset();
    parameter(0).setValueNotifyingHost(0.2f); // no editor any more: nothing to notify
    deliverPostedMessages();
    // 0.2 over -60..6 gives -60 + 0.2*66 = -46.8 dB, which is stored even with no editor to
    // notify.
    EXPECT_NEAR(processor->instrument.settings.gainDb, -46.8f, 1e-4f);
}
