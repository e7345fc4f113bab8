// The audio path must not allocate: this executable counts every allocation made
// while a test has the audio thread's work under watch, and fails on any.

#include "../engine/EngineFixture.h"
#include "../PrivateHome.h"
#include "CountingAllocator.h"

#include "effects/EffectChain.h"
#include "plugin/COSP.h"

#include <memory>

namespace
{
using countingallocator::allocationsWhileWatching;
using countingallocator::watching;

// Sets the calling thread's flag for its lifetime, so only allocations made on this thread between
// construction and destruction are counted; the flag is cleared even when the scope is left early.
struct Watch
{
    Watch() { watching = true; }
    ~Watch() { watching = false; }
};
} // namespace

using namespace enginetest;

class EngineAudioPath : public EngineTest
{
};

TEST_F(EngineAudioPath, RenderingAllocatesNothing)
{
    // Four voices against the nine notes sent below, so notes must take voices from others while
    // rendering.
    engine.settings.voiceCount = 4;
    engine.createVoices();
    addZone(sineWave(100, 40), 0, 60);
    // Keys 61 to 127 land in this choke group, which notes 62, 64 and 66 below reach.
    MZone& chokes = addZone(constantWave(1000), 61, 127);
    chokes.record.chokeGroup = 3;
    MGroup& keySwitched = engine.createGroup("Switched");
    keySwitched.record.trigger = GroupRecord::Note;
    // Note 24 is among the notes sent below, so the key switch is exercised.
    keySwitched.record.keySwitchNote = 24;
    MGroup& released = engine.createGroup("Release");
    released.record.releaseTrigger = 1;
    // Active release-trigger group: the note-offs below start its zone as well.
    engine.activateGroup(&released);
    addZone(constantWave(2000), 0, 127, 0, 127, &keySwitched);
    addZone(constantWave(3000), 0, 127, 0, 127, &released);
    engine.settings.lfoDepth = 0.5f;
    engine.settings.glideTime = 50.0f;
    // Every effect on, so that settings changes during the render reach them all.
    engine.settings.filterType = 1;
    engine.settings.distortionEnable = 1;
    engine.settings.irEnable = 1;
    engine.settings.delayEnable = 1;
    engine.settings.delaySyncLeft = 3;
    engine.settings.chorusEnable = 1;
    engine.settings.reverbEnable = 1;
    // Settings are applied before the watch begins, so any allocation made while applying them is
    // not counted.
    engine.applySettings();

    // Everything the dispatcher can be asked to do, more notes than voices included.
    for (int key : { 40, 45, 50, 55, 62, 64, 66, 24, 60 })
        noteOn(key, 100, key % 32);
    // Controller 64 at 127 is the sustain pedal down, so the note-off for key 40 meets a held
    // pedal until the pedal is released at 153.
    controller(64, 127, 40);
    noteOff(40, 41);
    controller(64, 0, 50);
    controller(7, 90, 60);
    controller(10, 30, 61);
    controller(72, 70, 62);
    controller(74, 80, 63);
    controller(11, 40, 64);
    controller(1, 100, 65);
    // Raw status bytes: pitch bend, polyphonic aftertouch, program change and timing clock.
    engine.pushMidiEvent(0xE0, 0, 0, 100, 70);
    engine.pushMidiEvent(0xA0, 0, 60, 50, 71);
    engine.pushMidiEvent(0xC0, 0, 5, 0, 72);
    engine.pushMidiEvent(0xF8, 0, 0, 0, 73);
    noteOff(62, 80);
    noteOff(55, 90);
    // Controller 123 is all notes off and 121 resets all controllers.
    controller(123, 0, 500);
    controller(121, 0, 510);

    // The output buffers are made before the watch, so their allocation is not counted.
    std::vector<float> left(512), right(512);
    float* channels[] = { left.data(), right.data() };
    // Changed straight on the settings with no applySettings, here and again at block 5, so the
    // render itself meets the change while watched.
    engine.settings.polyMode = 2;
    {
        Watch watch;
        // Twenty blocks of 512 frames consume the queued events; the tempo changes at block 8,
        // mid-render.
        for (int block = 0; block < 20; ++block)
        {
            engine.render(channels, 2, 512);
            if (block == 5)
                engine.settings.polyMode = 1;
            if (block == 8)
                engine.setTempo(97.0f, 8);
        }
    }
    // The count is shared by all threads, but it only grows for a thread whose flag is set.
    EXPECT_EQ(allocationsWhileWatching.load(), 0);
}

TEST(EffectChainAudioPath, BlocksSwitchesAndTempoChangesAllocateNothing)
{
    EffectChain chain;
    chain.prepare(48000.0);
    auto settings = InstrumentSettings::makeNew();
    settings.delaySyncLeft = 3;
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f);
    int32_t InstrumentSettings::* const switches[] = { &InstrumentSettings::distortionEnable, &InstrumentSettings::irEnable,
                                                       &InstrumentSettings::delayEnable, &InstrumentSettings::chorusEnable,
                                                       &InstrumentSettings::reverbEnable };
    // Cleared so that a count left by an earlier test in this executable is not carried over.
    allocationsWhileWatching = 0;
    Watch watch;
    int round = 0;
    // Sizes from 1 to 4096 and back; the buffers hold 4096 samples, so every size fits.
    for (int size : { 1, 17, 64, 512, 4096, 4096, 300, 1 })
    {
        // Every effect on, then one off in turn (the others coming back on from silence).
        for (auto on : switches)
            settings.*on = 1;
        if (round % 2 == 1)
            settings.*switches[static_cast<std::size_t>(round / 2 % 5)] = 0;
        // Tempo 90 plus the round, with 8 on rounds 0, 3 and 6 and 4 otherwise.
        chain.setTempo(90.0f + static_cast<float>(round), round % 3 == 0 ? 8 : 4);
        chain.updateSettings(settings);
        chain.process(left.data(), right.data(), size);
        ++round;
    }
    EXPECT_EQ(allocationsWhileWatching.load(), 0);
}

// With and without a visible window: the notes, controllers and bends the window
// shows travel to it without an allocation or a lock.
TEST(ProcessorAudioPath, ProcessBlockAllocatesNothingWithOrWithoutAVisibleEditor)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (const bool withEditor : { false, true })
    {
        SCOPED_TRACE(withEditor ? "visible editor" : "no editor");
        COSP processor;
        processor.prepareToPlay(48000.0, 256);
        // The editor is owned here rather than by the processor, so the processor is told before
        // it is destroyed at 243.
        std::unique_ptr<juce::AudioProcessorEditor> editor(withEditor ? processor.createEditorIfNeeded() : nullptr);
        if (editor != nullptr)
            editor->setVisible(true);
        juce::AudioBuffer<float> buffer(32, 256);
        juce::MidiBuffer midi;
        // Room for the events added over the ten blocks is reserved up front.
        midi.ensureSize(4096);

        allocationsWhileWatching = 0;
        for (int block = 0; block < 10; ++block)
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + block, 0.8f), block);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), block + 1);
            // Wheel values 0 to 9000, inside the 14-bit pitch wheel range.
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 1000 * block), block + 2);
            // Made after the events are added, so only processBlock is watched; the watch ends
            // with each pass of the loop.
            Watch watch;
            processor.processBlock(buffer, midi);
        }
        EXPECT_EQ(allocationsWhileWatching.load(), 0);
        if (editor != nullptr)
        {
            processor.editorBeingDeleted(editor.get());
            editor.reset();
        }
    }
}
