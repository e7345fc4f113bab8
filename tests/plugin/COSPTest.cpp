/*
 * Tests of the COSP processor as a host sees it: its identity and output buses, the layouts it
 * accepts, the MIDI it hands to the engine, silent output and meters, notes posted to the editor,
 * host tempo, programs and saved state. Each test gets a fresh processor prepared at 44100 Hz with
 * 256-sample blocks. process() runs one block over a 32-channel buffer, and takeQueuedEvents()
 * reads back what reached the instrument's event queue.
 */
#include "editor/COSPGUI.h"
#include "MessageLoop.h"
#include "engine/MEngineCommand.h"
#include "plugin/COSP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Reserving the queue's full capacity first lets the vector take every event the queue can hold
// without growing during takeAll.
std::vector<MMidiEvent> takeQueuedEvents(COSP& processor)
{
    std::vector<MMidiEvent> events;
    events.reserve(MEventQueue::capacity);
    processor.instrument.eventQueue().takeAll(events);
    return events;
}

using namespace messageloop;

// A play head that reports whatever the test sets.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<COSP>();
        // The rate and block size are set before prepareToPlay so that the processor's own sample
        // rate and block size agree with the values it is prepared with.
        processor->setRateAndBufferSizeDetails(44100.0, 256);
        processor->prepareToPlay(44100.0, 256);
    }

    void process(juce::MidiBuffer& midi)
    {
        // The 32 channels of 256 samples match the 16 stereo outputs and the prepared block size.
        // Filling them with 0.5 means a channel the block leaves untouched reads 0.5, not 0, in
        // the silence test.
        buffer.setSize(32, 256);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, buffer.getNumSamples());
        processor->processBlock(buffer, midi);
    }

    std::unique_ptr<COSP> processor;
    juce::AudioBuffer<float> buffer;
};
} // namespace

TEST_F(ProcessorTest, ReportsItsIdentityAndSixteenStereoOutputs)
{
    EXPECT_EQ(processor->getName(), "KX-17");
    EXPECT_EQ(processor->vendorName, "Vostrel");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor->getBusCount(true), 0);
    // This is an ASSERT because the loop below asks for buses 0 to 15 and would get no bus for an
    // index past the count.
    ASSERT_EQ(processor->getBusCount(false), 16);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 32);
    for (int i = 0; i < 16; ++i)
    {
        const auto* bus = processor->getBus(false, i);
        EXPECT_EQ(bus->getName(), "Output " + juce::String(i + 1));
        EXPECT_EQ(bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(bus->isEnabledByDefault());
    }
}

TEST_F(ProcessorTest, AcceptsLayoutsWhoseFirstOutputIsStereo)
{
    // Builds an output-only layout with no input buses: the first bus, followed by otherBuses
    // copies of others. Fifteen copies give the full 16 buses.
    auto layoutWith = [](const juce::AudioChannelSet& first, int otherBuses, const juce::AudioChannelSet& others) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(first);
        for (int i = 0; i < otherBuses; ++i)
            layout.outputBuses.add(others);
        return layout;
    };
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto disabled = juce::AudioChannelSet::disabled();

    EXPECT_TRUE(processor->checkBusesLayoutSupported(layoutWith(stereo, 15, stereo)));
    EXPECT_TRUE(processor->checkBusesLayoutSupported(layoutWith(stereo, 15, disabled)));
    // The host may offer fewer secondary buses; JUCE then asks the processor itself.
    EXPECT_TRUE(processor->isBusesLayoutSupported(layoutWith(stereo, 3, stereo)));
    // Only the first bus decides: a mono, disabled or 5.1 first bus is refused even though the
    // other 15 buses are stereo.
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layoutWith(mono, 15, stereo)));
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layoutWith(disabled, 15, stereo)));
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::create5point1(), 15, stereo)));
}

TEST_F(ProcessorTest, HandsShortMidiToTheEngineAndSkipsSystemExclusive)
{
    processor->instrument.setBusy(true); // keep the queue for inspection
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(2, 60, (juce::uint8) 100), 5);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    midi.addEvent(sysex, sizeof sysex, 7);
    midi.addEvent(juce::MidiMessage::programChange(1, 9), 9);
    midi.addEvent(juce::MidiMessage::channelPressureChange(16, 33), 11);
    midi.addEvent(juce::MidiMessage::midiClock(), 12);

    process(midi);

    // The host's buffer must come back empty; the processor reports that it produces no MIDI.
    EXPECT_TRUE(midi.isEmpty());
    const auto events = takeQueuedEvents(*processor);
    // Five events went in, and the sysex at position 7 is the one dropped, so four remain in their
    // original order.
    ASSERT_EQ(events.size(), 4u);
    // 0x91 is note on (0x90) with channel 2 in the low nibble as 1. By the same rule, channel
    // pressure on channel 16 is 0xD0 + 15 = 0xDF.
    EXPECT_EQ(events[0].status, 0x91);
    EXPECT_EQ(events[0].data1, 60);
    EXPECT_EQ(events[0].data2, 100);
    EXPECT_EQ(events[0].position, 5);
    EXPECT_EQ(events[1].status, 0xC0);
    EXPECT_EQ(events[1].data1, 9);
    EXPECT_EQ(events[1].position, 9);
    EXPECT_EQ(events[2].status, 0xDF);
    EXPECT_EQ(events[3].status, 0xF8);
    EXPECT_EQ(events[3].position, 12);
}

// Statuses below 0x80 are the window's commands to the engine: whatever bytes a
// host passes, none of them becomes one, and every real message still arrives.
TEST_F(ProcessorTest, NoHostBytesBecomeAnEngineCommand)
{
    processor->instrument.setBusy(true); // keep the queue for inspection
    juce::MidiBuffer midi;
    // Written as they stand: the framework's own adding refuses a data byte first,
    // but a wrapper that checks nothing could pass one.
    auto addRaw = [&midi](juce::uint8 first, int size, int position) {
        const juce::uint8 bytes[] = { first, 0x01, 0x02 };
        const int32_t time = position;
        const uint16_t length = static_cast<uint16_t>(size);
        // Writes the buffer's own layout by hand: a 32-bit sample position, a 16-bit length, then
        // the bytes. This lets even a data byte sit where the status belongs.
        midi.data.addArray(reinterpret_cast<const juce::uint8*>(&time), sizeof time);
        midi.data.addArray(reinterpret_cast<const juce::uint8*>(&length), sizeof length);
        midi.data.addArray(bytes, size);
    };
    int messages = 0;
    // Every first byte from 0 to 255 at sizes 1, 2 and 3 gives 768 events. Only the 128 first
    // bytes from 0x80 up count as messages, so 384 must reach the queue whatever their length.
    for (int first = 0; first < 256; ++first)
        for (int size = 1; size <= 3; ++size)
        {
            // The position equals the first byte, 0 to 255, so every event lies inside the
            // 256-sample block and the events stay in ascending order.
            addRaw(static_cast<juce::uint8>(first), size, first % 256);
            messages += first >= 0x80 ? 1 : 0;
        }
    ASSERT_EQ(midi.getNumEvents(), 256 * 3);

    process(midi);

    const auto events = takeQueuedEvents(*processor);
    EXPECT_EQ(static_cast<int>(events.size()), messages);
    for (const auto& e : events)
        EXPECT_FALSE(isEngineCommand(e)) << "status " << int(e.status);
}

TEST_F(ProcessorTest, OutputsSilenceAndKeepsMetersWithinTheirRange)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    process(midi);

    // Every one of the 32 channels held 0.5 before the block, so an exact magnitude of 0 shows
    // that the block wrote silence over all of them.
    for (int c = 0; c < 32; ++c)
        ASSERT_EQ(buffer.getMagnitude(c, 0, buffer.getNumSamples()), 0.0f) << "channel " << c;
    for (int i = 0; i < COSP::numMeters; ++i)
        EXPECT_EQ(processor->meterLevel(i), 0.0f);
    EXPECT_EQ(processor->meterLevel(-1), 0.0f);
    EXPECT_EQ(processor->meterLevel(34), 0.0f);
}

TEST_F(ProcessorTest, PostsNotesControllersAndBendToAVisibleEditorOnly)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    auto* gui = dynamic_cast<COSPGUI*>(editor.get());
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->getWidth(), 600);
    EXPECT_EQ(gui->getHeight(), 250);

    // Sends seven kinds of channel message in one block, then calls showHostMidi on the editor.
    // Only note on, note off, controller and pitch bend are expected to count.
    auto sendEverything = [this, gui] {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), 1);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 2);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), 3);
        midi.addEvent(juce::MidiMessage::channelPressureChange(1, 20), 4);
        midi.addEvent(juce::MidiMessage::programChange(1, 3), 5);
        midi.addEvent(juce::MidiMessage::aftertouchChange(1, 60, 20), 6);
        process(midi);
        gui->showHostMidi();
    };

    gui->setVisible(false);
    sendEverything();
    EXPECT_EQ(gui->receivedMidiCount(), 0) << "a hidden editor is not notified";

    gui->setVisible(true);
    sendEverything();
    EXPECT_EQ(gui->receivedMidiCount(), 4) << "note on, note off, controller and bend only";

    processor->setNonRealtime(true);
    sendEverything();
    // The expected count is the same 4 as after the previous round, so the count accumulates and
    // this offline round must add nothing.
    EXPECT_EQ(gui->receivedMidiCount(), 4) << "offline rendering posts nothing";

    processor->editorBeingDeleted(editor.get());
    editor.reset();
}

TEST_F(ProcessorTest, PassesTheHostTempoToTheEngine)
{
    FakePlayHead playHead;
    processor->setPlayHead(&playHead);

    struct Step { std::optional<double> bpm; std::optional<int> denominator; float expectedBpm; int expectedBeatUnit; };
    // The steps run in order on the same processor, so a step that leaves out a value expects the
    // previous step's result. The fourth step keeps 120.2 and beat unit 8 from the third. A
    // reported 120.05 is expected as 120.0, while 120.2 comes through unchanged.
    const Step steps[] = {
        { 120.05, 4, 120.0f, 4 },
        { 120.2, 4, 120.2f, 4 },
        { 120.2, 8, 120.2f, 8 },
        { std::nullopt, 4, 120.2f, 8 },   // no tempo reported: keep what we have
        { 100.0, std::nullopt, 100.0f, 8 }, // no time signature: keep the beat unit
    };
    for (const auto& step : steps)
    {
        juce::AudioPlayHead::PositionInfo info;
        if (step.bpm)
            info.setBpm(*step.bpm);
        if (step.denominator)
            info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, *step.denominator });
        playHead.position = info;

        juce::MidiBuffer midi;
        process(midi);
        EXPECT_FLOAT_EQ(processor->instrument.tempo(), step.expectedBpm);
        EXPECT_EQ(processor->instrument.beatUnit(), step.expectedBeatUnit);
    }
    // Clears the pointer so that the processor keeps nothing pointing at a play head that lives
    // only in this test.
    processor->setPlayHead(nullptr);
}

TEST_F(ProcessorTest, ProgramsOfAnEmptyLibrary)
{
    EXPECT_EQ(processor->getNumPrograms(), 0);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(0), "");
    EXPECT_EQ(processor->getProgramName(-1), "");
    // With no programs, both index 0 and index -1 name nothing, and asking for program 5 leaves
    // the current program at 0.
    processor->setCurrentProgram(5);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
}

TEST_F(ProcessorTest, StateWithNothingLoaded)
{
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    // A lone NUL, the settings record, one group, group 0 selected, its record.
    ASSERT_EQ(state.getSize(), 1u + 592u + 4u + 4u + 580u);
    // The state is 1181 bytes: settings start at byte 1, the group count at 593, the selected
    // group at 597, and the group record at 601. Each part is compared with the live engine data.
    const auto* bytes = static_cast<const unsigned char*>(state.getData());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(std::memcmp(bytes + 1, &processor->instrument.settings, 592), 0);
    int32_t groupCount = 0, selected = -2;
    std::memcpy(&groupCount, bytes + 593, 4);
    std::memcpy(&selected, bytes + 597, 4);
    EXPECT_EQ(groupCount, 1);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(std::memcmp(bytes + 601, &processor->instrument.group(0)->record, 580), 0);
}
