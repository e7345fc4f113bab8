// Every row of the control table, walked through the window's bindings and the
// host's parameters: what a control or a host writes, the control reads back.

#include "editor/CControlBindings.h"
#include "editor/CEngineCommandSender.h"
#include "engine/ControlTable.h"
#include "engine/MGroup.h"
#include "plugin/COSP.h"
#include "plugin/ParameterIds.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Each test builds a prepared processor with group 0 selected. Its window bindings send their
// commands through a sender into the instrument's event queue.
class ControlTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<COSP>();
        processor->setRateAndBufferSizeDetails(44100.0, 256);
        processor->prepareToPlay(44100.0, 256);
        // Asserted because selectGroup(0) and every firstGroup() read below need at least one
        // group.
        ASSERT_GT(processor->instrument.groupCount(), 0);
        processor->instrument.selectGroup(0);
        // Commands sent through this sender reach the engine only when the audio thread renders,
        // which applySentCommands does.
        commands = std::make_unique<CEngineCommandSender>(processor->instrument.eventQueue());
        bindings = std::make_unique<CControlBindings>(processor->instrument, *commands);
    }

    // Runs a one-sample block: the audio thread applies what the window sent.
    void applySentCommands()
    {
        float left = 0.0f, right = 0.0f;
        float* channels[] = { &left, &right };
        processor->instrument.render(channels, 2, 1);
    }

    MGroup* firstGroup() { return processor->instrument.group(0); }

    // A whole-number field moves in steps of 1 over up to 30 steps of a control's travel.
    static double toleranceFor(const ControlRow& row)
    {
        // For example, a whole-number field may read back up to about 0.033 of the control's
        // travel away, while every other field must read back within 0.002.
        return row.settingsInteger != nullptr || row.groupInteger != nullptr ? 1.0 / 30.0 : 2e-3;
    }

    std::unique_ptr<COSP> processor;
    std::unique_ptr<CEngineCommandSender> commands;
    std::unique_ptr<CControlBindings> bindings;
};
} // namespace

TEST_F(ControlTableTest, EveryRowReadsBackWhatItsControlWrote)
{
    // Writes go to this one-group selection and reads come from that same group, so each value
    // makes a full round trip.
    const std::vector<MGroup*> groups { firstGroup() };
    for (const auto& row : ControlTable::rows)
    {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(row.kind) << ", id " << row.id);
        switch (row.kind)
        {
        case ControlKind::knob:
            // Covers both ends of the travel and two points between them.
            for (const double x : { 0.0, 0.3, 0.5, 1.0 })
            {
                bindings->writeControlValue(groups, row.id, x);
                EXPECT_NEAR(bindings->readControlValue(firstGroup(), row.id), x, toleranceFor(row)) << x;
            }
            break;
        case ControlKind::combo:
            // A combo with no items would loop zero times and check nothing.
            ASSERT_FALSE(row.items.empty());
            for (int index = 0; index < static_cast<int>(row.items.size()); ++index)
            {
                bindings->writeComboIndex(groups, row.id, index);
                EXPECT_EQ(bindings->readComboIndex(firstGroup(), row.id), index);
            }
            break;
        case ControlKind::toggle:
            for (const bool on : { true, false })
            {
                bindings->writeToggle(groups, row.id, on);
                // Toggles change through a command, so a block must run before the read. Knob and
                // combo writes are read back without one.
                applySentCommands();
                EXPECT_EQ(bindings->readToggle(firstGroup(), row.id), on);
            }
            break;
        }
    }
}

TEST_F(ControlTableTest, HostedRowsShowTheHostsValueOnTheirControl)
{
    for (const auto& row : ControlTable::rows)
    {
        const auto& host = row.host;
        // Rows that have no host parameter are left out.
        if (host.section == HostSection::none)
            continue;
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(row.kind) << ", id " << row.id);
        const bool isGroup = host.section == HostSection::group;
        // Toggles are found as switches. Other rows are found by control id, with group index 0
        // for group rows and -1 for instrument-wide settings.
        auto* parameter = row.kind == ControlKind::toggle ? processor->hostParameterForSwitch(row.id)
                                                          : processor->hostParameterForControl(row.id, isGroup ? 0 : -1);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(dynamic_cast<juce::HostedAudioProcessorParameter&>(*parameter).getParameterID(),
                  isGroup ? ParameterIds::forGroupSetting(0, row.id, processor->wrapperType)
                          : ParameterIds::forSetting(row.id, processor->wrapperType));

        if (row.kind == ControlKind::toggle)
        {
            // A host write of 1.0 or 0.0 must show on the toggle at once, with no block rendered
            // in between.
            parameter->setValueNotifyingHost(1.0f);
            EXPECT_EQ(bindings->readToggle(firstGroup(), row.id), true);
            parameter->setValueNotifyingHost(0.0f);
            EXPECT_EQ(bindings->readToggle(firstGroup(), row.id), false);
            continue;
        }
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&>(*parameter);
        for (const float normalised : { 0.0f, 0.4f, 1.0f })
        {
            parameter->setValueNotifyingHost(normalised);
            // The expected value takes the normalised value through the parameter's range into
            // host units, scales it by fieldPerHostUnit, rounds it to float, then maps it through
            // the row's curve to a control position.
            const double field = static_cast<float>(ranged.convertFrom0to1(normalised) * host.fieldPerHostUnit);
            EXPECT_NEAR(bindings->readControlValue(firstGroup(), row.id), row.curve.toControl(field), 1e-6) << normalised;
            EXPECT_NEAR(parameter->getValue(), normalised, 1e-5) << "the host reads back what it wrote";
        }
    }
}
