// The plug-in window: controls bound to the engine through their ids, note
// buttons and the keyboard, menus, the loading overlay and the empty-library panel.

#include "../plugin/LibraryFixture.h"
#include "../plugin/MessageLoop.h"

#include "editor/CPlayerKeyboard.h"
#include "editor/COSPGUI.h"
#include "editor/RFader.h"
#include "engine/MGroup.h"
#include "plugin/COSP.h"
#include "voices/MVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace librarytest;

namespace
{
using namespace messageloop;

// The editor of a processor, closed as a host closes it.
class OpenEditor
{
public:
    // Creates the editor through the processor, as a host does, and owns it here. The cast gives
    // the tests COSPGUI's accessors, and the editor is made visible so its components behave as on
    // screen.
    explicit OpenEditor(COSP& p) : processor(p), editor(p.createEditorIfNeeded())
    {
        gui = dynamic_cast<COSPGUI*>(editor.get());
        gui->setVisible(true);
    }
    // Tells the processor the editor is going before destroying it, the same order a host uses.
    ~OpenEditor()
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
    COSPGUI* operator->() const noexcept { return gui; }
    COSPGUI& operator*() const noexcept { return *gui; }

private:
    COSP& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // A non-owning view of `editor` as its concrete type, valid exactly as long as `editor` lives.
    COSPGUI* gui = nullptr;
};

class EditorTest : public ::testing::Test
{
protected:
    // Every EditorTest starts from the same engine. It is prepared at 44100 Hz with 256-sample
    // blocks and has four groups created in the order Sustain, Staccato, Release, Pad, all active,
    // with group 0 selected. The group indices and names checked below rely on this order.
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails(44100.0, 256);
        processor.prepareToPlay(44100.0, 256);
        auto& instrument = processor.instrument;
        instrument.clearInstrument();
        for (const char* name : {"Sustain", "Staccato", "Release", "Pad"})
            instrument.activateGroup(&instrument.createGroup(name));
        instrument.selectGroup(0);
    }

    // Opens the editor on a layout, as after a load.
    void show(const juce::String& layout)
    {
        // The layout must be in place before the editor exists and instrumentLoaded runs, since
        // that call builds the player panel from it.
        processor.instrument.layout = layout.toStdString();
        editor = std::make_unique<OpenEditor>(processor);
        processor.reportsLoadFailures = false; // a layout error is read back, not shown
        (*editor)->instrumentLoaded();
    }

    CPlayerGUI& panel() { return (*editor)->playerPanel(); }

    // Drains the engine's event queue, so each call returns only the events queued since the last
    // one. An empty result shows the window sent nothing.
    std::vector<MMidiEvent> takeEvents()
    {
        std::vector<MMidiEvent> events;
        events.reserve(MEventQueue::capacity);
        processor.instrument.eventQueue().takeAll(events);
        return events;
    }

    // Runs one 256-sample block on 32 cleared channels. The MIDI is copied because processBlock
    // takes a buffer it may change.
    void process(const juce::MidiBuffer& input)
    {
        juce::MidiBuffer midi(input);
        juce::AudioBuffer<float> buffer(32, 256);
        buffer.clear();
        processor.processBlock(buffer, midi);
    }

    COSP processor;
    std::unique_ptr<OpenEditor> editor;
};

// The knob value for 0 dB gain. Together with -12 dB reading as 0.5 below, this fits a control of
// (dB + 30) / 36: (-12 + 30) / 36 = 0.5 and (0 + 30) / 36 = 30/36.
constexpr float unityGainControl = 30.0f / 36.0f;
} // namespace

TEST_F(EditorTest, TakesTheLayoutSizeAndRefreshesKnobsAndFadersFromTheEngine)
{
    // Written before the editor opens, so the knob's first value comes from the engine.
    storeField(processor.instrument.settings.gainDb, -12.0f);
    show(R"(<Player width="420" height="210">
              <knob 2="2"/><knob 2="10"/><knob 2="402"/><knob 2="11"/><knob 2="274"/><knob 2="101" 9="5"/>
              <knob 2="0"/><fader 2="2" x="300" y="20" width="31" height="150"/></Player>)");
    EXPECT_EQ((*editor)->getWidth(), 420);
    EXPECT_EQ((*editor)->getHeight(), 210);
    EXPECT_FALSE((*editor)->isResizable());
    // Opening the editor starts the meter timer at its fixed period.
    EXPECT_EQ((*editor)->getTimerInterval(COSPGUI::meterTimer), COSPGUI::meterPeriodMs);

    const auto& knobs = panel().knobs();
    ASSERT_EQ(knobs.size(), 7);
    // Knobs come in layout order. The test treats the first as gain and the second as cutoff.
    auto* gain = knobs[0];
    auto* cutoff = knobs[1];
    EXPECT_DOUBLE_EQ(gain->getValue(), 0.5) << "-12 dB";
    EXPECT_FLOAT_EQ(panel().faders()[0]->value(), 0.5f);

    // Double-click values, and none for a knob without an entry.
    EXPECT_TRUE(gain->isDoubleClickReturnEnabled());
    // The gain knob double-clicks back to unity gain and knobs[2] to 0.5. knobs[3] and the knob
    // with id 0 have no return value.
    EXPECT_FLOAT_EQ(static_cast<float>(gain->getDoubleClickReturnValue()), unityGainControl);
    EXPECT_DOUBLE_EQ(knobs[2]->getDoubleClickReturnValue(), 0.5);
    EXPECT_FALSE(knobs[3]->isDoubleClickReturnEnabled());
    EXPECT_FALSE(knobs[6]->isDoubleClickReturnEnabled());

    // Turning a knob writes the engine; the fader follows at the next refresh.
    gain->setValue(unityGainControl, juce::sendNotificationSync);
    // A synchronous notification writes the engine at once.
    EXPECT_NEAR(processor.instrument.settings.gainDb, 0.0f, 1e-4f);
    (*editor)->handleAsyncUpdate();
    // Handling the pending async update is the refresh that moves the fader with the same id.
    EXPECT_NEAR(panel().faders()[0]->value(), unityGainControl, 1e-6f);

    // The cutoff knob gives the low end most of its travel.
    cutoff->setValue(cutoff->proportionOfLengthToValue(0.5), juce::sendNotificationSync);
    // Halfway along the knob's travel writes only 0.03125, so the knob's travel is weighted toward
    // low values.
    EXPECT_NEAR(processor.instrument.settings.filterCutoff, 0.03125f, 1e-6f);

    knobs[3]->setValue(0.5, juce::sendNotificationSync);
    // 0.5 of 127 is 63.5, and the engine stores 63. The refresh then shows 63/127, not the 0.5
    // that was set.
    EXPECT_EQ(processor.instrument.settings.fixedVelocity, 63);
    (*editor)->refreshControls();
    EXPECT_DOUBLE_EQ(knobs[3]->getValue(), 63.0 / 127.0);

    knobs[5]->setValue(0.75, juce::sendNotificationSync);
    // The knob's 9 attribute limits which groups it writes: groups 0 and 2 take 1.5, while group 1
    // keeps 1.0.
    EXPECT_FLOAT_EQ(processor.instrument.group(0)->record.attackScale, 1.5f);
    EXPECT_FLOAT_EQ(processor.instrument.group(2)->record.attackScale, 1.5f);
    EXPECT_FLOAT_EQ(processor.instrument.group(1)->record.attackScale, 1.0f);

    // A fader writes like a knob of its id.
    auto* fader = panel().faders()[0];
    fader->setValue(0.5f, true, true);
    // Fader value 0.5 maps back to -12 dB, the same mapping the gain knob uses.
    EXPECT_NEAR(processor.instrument.settings.gainDb, -12.0f, 1e-4f);
}

TEST_F(EditorTest, ControllerKnobsSendAndShowTheirController)
{
    show(R"(<Player><knob 2="274"/><knob 2="9"/></Player>)");
    auto* controller = panel().knobs()[0];
    auto* bend = panel().knobs()[1];

    controller->setValue(0.5, juce::sendNotificationSync);
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    // 0xB0 is a controller change on MIDI channel 1. The knob sends controller 74 with value 64
    // for its halfway position.
    EXPECT_EQ(events[0].status, 0xB0);
    EXPECT_EQ(events[0].data1, 74);
    EXPECT_EQ(events[0].data2, 64);

    (*editor)->reflectMidiMessage(juce::MidiMessage::controllerEvent(1, 74, 127));
    (*editor)->reflectMidiMessage(juce::MidiMessage::controllerEvent(1, 75, 0));
    (*editor)->reflectMidiMessage(juce::MidiMessage::pitchWheel(1, 16383));
    // Controller 74 at 127 moves its knob to the top, while the controller 75 message moves
    // nothing. The pitch wheel at its maximum, 16383, puts the bend knob at 1.
    EXPECT_DOUBLE_EQ(controller->getValue(), 1.0);
    EXPECT_DOUBLE_EQ(bend->getValue(), 1.0);
    EXPECT_TRUE(takeEvents().empty()) << "showing a controller sends nothing";

    // A refresh leaves the controller knob where the host put it.
    (*editor)->refreshControls();
    // A refresh reads the engine's settings but leaves the controller knob where incoming MIDI put
    // it.
    EXPECT_DOUBLE_EQ(controller->getValue(), 1.0);
}

TEST_F(EditorTest, CombosTogglesAndLabelsFollowTheirIds)
{
    processor.instrument.name = "Glass Piano";
    processor.instrument.deactivateGroup(processor.instrument.group(3));
    show(R"(<Player>
              <Combo 2="7"/><Combo 2="101" 9="2"/>
              <Button 2="203" 3="1"/><Button 2="102" 3="1" 9="8"/><Button 2="101" 3="1"/>
              <Label 2="1"/><Label 2="2"/><Label 2="3"/><Label 2="5" 8="Volume"/></Player>)");

    const auto& combos = panel().comboBoxes();
    combos[0]->setSelectedItemIndex(1, juce::sendNotificationSync); // "Low Pass"
    EXPECT_EQ(processor.instrument.settings.filterType, 1);
    // A non-zero b0 shows the master filter's coefficients were computed when the combo changed,
    // not at the next block.
    EXPECT_NE(processor.instrument.masterFilter(0).b0, 0.0f) << "the filter is designed at once";
    combos[1]->setSelectedItemIndex(1, juce::sendNotificationSync);
    // The combo with a 9 attribute writes group 1 only, and group 0 keeps mode 0.
    EXPECT_EQ(processor.instrument.group(1)->record.roundRobinMode, 1);
    EXPECT_EQ(processor.instrument.group(0)->record.roundRobinMode, 0);

    const auto& buttons = panel().buttons();
    buttons[0]->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(processor.instrument.settings.reverbEnable, 1);
    EXPECT_FALSE(buttons[1]->getToggleState()) << "group 3 starts inactive";
    buttons[1]->setToggleState(true, juce::sendNotificationSync);
    // Group activation is carried out by the audio thread, so a block must run before group 3
    // reads as active.
    process({});
    EXPECT_TRUE(processor.instrument.isGroupActive(processor.instrument.group(3)));
    buttons[2]->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(processor.instrument.group(0)->record.muted, 1);

    // storeField changes the engine behind the window's back, and refreshControls must then clear
    // the reverb toggle.
    storeField(processor.instrument.settings.reverbEnable, 0);
    (*editor)->refreshControls();
    EXPECT_FALSE(buttons[0]->getToggleState());

    const auto& labels = panel().labels();
    EXPECT_EQ(labels[0]->getText(), "Glass Piano");
    EXPECT_EQ(labels[1]->getText(), "Sustain");
    // Active group names are listed in order, each followed by a space.
    EXPECT_EQ(labels[2]->getText(), "Sustain Staccato Release Pad ");
    EXPECT_EQ(labels[3]->getText(), "Volume");
}

TEST_F(EditorTest, NoteButtonsPlayOnceAndMirrorEachOther)
{
    show(R"(<Player><Button 2="10" 10="60"/><Button 2="10" 10="60"/><Button 2="10" 10="64"/>
              <keyboard x="0" y="100" width="400" height="60"/></Player>)");
    const auto& buttons = panel().buttons();

    // Pressing the first note-60 button queues a single note-on (0x90, channel 1) at velocity 100,
    // and the on-screen keyboard state shows the note.
    buttons[0]->setState(juce::Button::buttonDown);
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u) << "the keyboard shows the note without sending it again";
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 60);
    EXPECT_EQ(events[0].data2, 100);
    EXPECT_TRUE(panel().keyboardState.isNoteOn(1, 60));

    // Mirroring happens on the message thread, so the loop is pumped before the other buttons are
    // checked.
    runMessageLoop(20);
    EXPECT_EQ(buttons[1]->getState(), juce::Button::buttonDown) << "every button of the note goes down";
    EXPECT_EQ(buttons[2]->getState(), juce::Button::buttonNormal);
    EXPECT_TRUE(takeEvents().empty()) << "a mirrored button plays nothing";

    // Releasing queues a single note-off (0x80). After the loop, the mirrored button comes up and
    // the keyboard clears.
    buttons[0]->setState(juce::Button::buttonNormal);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0x80);
    EXPECT_EQ(events[0].data1, 60);
    runMessageLoop(20);
    EXPECT_EQ(buttons[1]->getState(), juce::Button::buttonNormal);
    EXPECT_FALSE(panel().keyboardState.isNoteOn(1, 60));

    // A key played on the on-screen keyboard reaches the engine once.
    panel().keyboardState.noteOn(2, 62, 1.0f);
    // A key on channel 2 at full velocity 1.0 arrives as status 0x91 with velocity 127.
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0x91);
    EXPECT_EQ(events[0].data2, 127);
}

TEST_F(EditorTest, HostNotesLightTheKeyboardAndButtonsWithoutBeingSentAgain)
{
    show(R"(<Player><Button 2="10" 10="64"/><keyboard x="0" y="100" width="400" height="60"/></Player>)");
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(90)), 10);
    // As a host does: the audio callback runs on a thread of its own.
    std::thread audio([&] { process(midi); });
    // The block runs on its own thread and is joined before the window looks, so the host notes
    // cross threads as they do in a host.
    audio.join();
    // The window takes them on its meter refresh.
    (*editor)->showHostMidi();

    // The host note lights the keyboard and the matching note button, but nothing is queued back
    // to the engine.
    EXPECT_TRUE(panel().keyboardState.isNoteOn(1, 64));
    EXPECT_EQ(panel().buttons()[0]->getState(), juce::Button::buttonDown);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(EditorTest, InstrumentMenuIsFlatForOneFolderAndOneSubmenuPerFolderOtherwise)
{
    show("<Player/>");
    // Flattens a menu to one string. A plain item becomes "id:text", with "*" if ticked. A submenu
    // becomes "name[items]" with its items joined by commas. Top-level entries are joined by
    // spaces.
    auto items = [](const juce::PopupMenu& menu)
    {
        juce::StringArray found;
        for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
        {
            const auto& item = i.getItem();
            if (item.subMenu != nullptr)
            {
                juce::StringArray inner;
                for (juce::PopupMenu::MenuItemIterator j(*item.subMenu); j.next();)
                    inner.add(juce::String(j.getItem().itemID) + ":" + j.getItem().text + (j.getItem().isTicked ? "*" : ""));
                found.add(item.text + "[" + inner.joinIntoString(",") + "]");
            }
            else
                found.add(juce::String(item.itemID) + ":" + item.text + (item.isTicked ? "*" : ""));
        }
        return found.joinIntoString(" ");
    };

    processor.instrumentFiles = {"/lib/Keys/Piano.ose", "/lib/Keys/Organ.ose"};
    processor.instrumentNames.set("/lib/Keys/Piano.ose", "Piano");
    processor.instrumentNames.set("/lib/Keys/Organ.ose", "Organ");
    processor.loadedInstrumentPath = "/lib/Keys/Organ.ose";
    // When every file is in one folder the menu is flat. Ids are 1-based positions in
    // instrumentFiles, and the loaded file is ticked.
    EXPECT_EQ(items((*editor)->buildInstrumentMenu()), "1:Piano 2:Organ*");

    processor.instrumentFiles = {"/lib/Keys/Piano.ose", "/lib/Drums/Kit.ose", "/lib/Keys/Organ.ose"};
    processor.instrumentNames.set("/lib/Drums/Kit.ose", "Kit");
    // Each folder gets a submenu, in order of first appearance. Ids still follow file positions,
    // so Kit keeps id 2 even though it is listed after the Keys items 1 and 3.
    EXPECT_EQ(items((*editor)->buildInstrumentMenu()), "Keys[1:Piano,3:Organ*] Drums[2:Kit]");

    // A SoundFont's presets are one submenu, ticked with the preset that plays.
    processor.instrumentFiles = {"/lib/Keys/Piano.ose", "/lib/Keys/GM.sf2#0:0", "/lib/Keys/GM.sf2#128:0", "/lib/Keys/Organ.ose"};
    processor.instrumentNames.set("/lib/Keys/GM.sf2#0:0", "Grand");
    processor.instrumentNames.set("/lib/Keys/GM.sf2#128:0", "Standard");
    processor.loadedInstrumentPath = "/lib/Keys/GM.sf2#128:0";
    // Both "#"-suffixed presets of GM.sf2 sit in one submenu named after the file without its
    // extension, between plain files 1 and 4.
    EXPECT_EQ(items((*editor)->buildInstrumentMenu()), "1:Piano GM[2:Grand,3:Standard*] 4:Organ");
    processor.loadedInstrumentPath = "/lib/Keys/Organ.ose";

    processor.instrument.selectGroup(1);
    // The group menu lists groups with ids from 1 and ticks the selected group, index 1.
    EXPECT_EQ(items((*editor)->buildGroupMenu()), "1:Sustain 2:Staccato* 3:Release 4:Pad");
}

TEST_F(EditorTest, ChoosingAGroupLeavesItTheOnlyActiveOne)
{
    show(R"(<Player><Label 2="3"/><Button 2="7"/><Button 2="6"/></Player>)");
    auto& instrument = processor.instrument;
    (*editor)->groupMenuChosen(3);
    // Menu id 3 picks group index 2. The list still holds all four groups until a block runs.
    EXPECT_EQ(instrument.activeGroupList().size(), 4u) << "the audio thread changes the list";
    process({});
    ASSERT_EQ(instrument.activeGroupList().size(), 1u);
    EXPECT_EQ(instrument.activeGroupList()[0], instrument.group(2));
    EXPECT_EQ(instrument.selectedGroupIndex(), 2);
    EXPECT_EQ(instrument.group(0)->record.active, 0);

    // The engine's change notification refreshes the labels.
    runMessageLoop(20);
    // After the engine's notification is handled, the active-groups label lists only Release.
    EXPECT_EQ(panel().labels()[0]->getText(), "Release ");

    // Next and previous group buttons, and nothing past the ends.
    auto click = [this](int button) { (*editor)->buttonClicked(panel().buttons()[button]); };
    // Button 0 steps to the next group, from 2 to 3, and stays at 3, the last index.
    click(0);
    EXPECT_EQ(instrument.selectedGroupIndex(), 3);
    click(0);
    EXPECT_EQ(instrument.selectedGroupIndex(), 3);
    (*editor)->groupMenuChosen(0);
    // Menu id 0 matches no group and leaves the selection alone.
    EXPECT_EQ(instrument.selectedGroupIndex(), 3);
    // Button 1 steps back to 2.
    click(1);
    EXPECT_EQ(instrument.selectedGroupIndex(), 2);
}

TEST_F(EditorTest, OpenInstrumentStartsInTheRememberedFolder)
{
    show("<Player/>");
    const auto remembered = juce::File::getSpecialLocation(juce::File::tempDirectory);
    processor.settings().setValue("load instrument", remembered.getFullPathName());
    // The start folder comes from the "load instrument" setting when it is set. Removing the
    // setting gives some other folder.
    EXPECT_EQ((*editor)->openInstrumentStartFolder(), remembered);
    processor.settings().removeValue("load instrument");
    EXPECT_NE((*editor)->openInstrumentStartFolder(), remembered);
}

// One click on the instrument name opens the instrument menu, a double-click the
// "Open Instrument" chooser, and never the menu as well.
TEST_F(EditorTest, DoubleClickingTheInstrumentNameOpensTheChooserAlone)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs a display to show the menu and the chooser";
    // Only a name on the menu: the file is never read.
    LibraryFolder library;
    processor.instrumentFiles.add(library.file("one.ose").getFullPathName());
    processor.instrumentNames.set(processor.instrumentFiles[0], "One");
    show(R"(<Player><Label 2="1" width="200" height="20"/></Player>)");
    auto* name = panel().labels()[0];
    // Builds a click on the name label at (5,5) with the given click count; the label is both
    // event and originator.
    const auto click = [name](int clicks) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, name, name, now, { 5.0f, 5.0f }, now, clicks, false);
    };
    const int doubleClickMs = juce::MouseEvent::getDoubleClickTimeout();

    (*editor)->mouseDown(click(1));
    (*editor)->mouseDown(click(2));
    (*editor)->mouseDoubleClick(click(2));
    // Waiting past the double-click timeout gives a delayed single-click menu its chance to
    // appear.
    runMessageLoop(doubleClickMs + 200);
    // dismissAllActiveMenus returns whether any menu was open, so false means none showed.
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << "the first click's menu opened too";
    ASSERT_NE((*editor)->openChooser(), nullptr);
    // The chooser is open, but no file has been chosen yet.
    EXPECT_EQ((*editor)->openChooser()->getResult(), juce::File());

    (*editor)->mouseDown(click(1));
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << "not before the double-click time is over";
    bool shown = false;
    // Polls the message loop in 50 ms steps, for up to 10 seconds, until the menu appears.
    for (int waited = 0; waited < 10000 && !shown; waited += 50)
    {
        runMessageLoop(50);
        shown = juce::PopupMenu::dismissAllActiveMenus();
    }
    EXPECT_TRUE(shown) << "a single click opens the instrument menu";
}

TEST(EditorLoadingTest, OverlayShowsOnlyForLoadsLongerThanASecond)
{
    LibraryFolder library;
    // The two instruments differ in window size and name, so the editor shows which one is loaded.
    const auto slow = library.pack("slow.ose", "Slow", 1, "samples/tone.wav",
                                   R"(<Player width="300" height="120"><Label 2="1"/></Player>)");
    const auto quick = library.pack("quick.ose", "Quick", 1, "samples/tone.wav",
                                    R"(<Player width="320" height="140"><Label 2="1"/></Player>)");
    COSP processor;
    OpenEditor editor(processor);

    {
        // The loader cannot start reading while the audio callback is held.
        const juce::ScopedLock audioCallback(processor.getCallbackLock());
        processor.loadInstrument(-1, slow.getFullPathName(), {}, false);
        runMessageLoop(500);
        // Half a second into the load, the overlay is still hidden.
        EXPECT_FALSE(editor->isLoadingOverlayShown());
        // Timer 2 fires about a second after the load began (later on a busy machine).
        for (int waited = 0; waited < 5000 && !editor->isLoadingOverlayShown(); waited += 50)
            runMessageLoop(50);
        EXPECT_TRUE(editor->isLoadingOverlayShown());
        // Once shown, the overlay covers the whole editor.
        EXPECT_EQ(editor->loadingOverlay().getBounds(), editor->getLocalBounds());
    }
    // Releasing the lock lets the load finish. The overlay goes, and the window takes the new
    // layout's width and name.
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_FALSE(editor->isLoadingOverlayShown());
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->playerPanel().labels()[0]->getText(), "Slow");

    processor.loadInstrument(-1, quick.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    // The quick load ends well within a second, and waiting 1.2 seconds more shows the overlay
    // never appeared.
    runMessageLoop(1200);
    EXPECT_FALSE(editor->isLoadingOverlayShown());
    EXPECT_EQ(editor->getWidth(), 320);
    EXPECT_EQ(editor->playerPanel().labels()[0]->getText(), "Quick");
}

// A first instrument whose player cannot be shown, or that cannot be loaded at all,
// leaves the standard player with the instrument menu and the reason above it.
TEST(EditorLoadingTest, TheStandardPlayerStandsInForOneThatCannotBeShown)
{
    LibraryFolder library;
    // A layout whose XML cannot be parsed.
    const auto broken = library.pack("layout/a.ose", "Broken", 1, "samples/tone.wav", "<Player><label></Player>");
    // A file of a version this build does not read: listed by its header, never loaded.
    const auto damaged = library.pack("damaged/a.ose", "Damaged", 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(damaged.loadFileAsData(bytes));
    constexpr int versionAt = 4;
    // Four zero bytes are written over the header at offset versionAt, and the file is written
    // back.
    std::memset(static_cast<char*>(bytes.getData()) + versionAt, 0, 4);
    ASSERT_TRUE(damaged.replaceWithData(bytes.getData(), bytes.getSize()));

    struct Case
    {
        juce::File first;
        const char* reason;
    };
    // Each case pairs the only file in a folder with the start of the problem text it must
    // produce.
    for (const auto& [first, reason] : { Case { broken, "Layout XML Format Error: " }, Case { damaged, "Unable to load this instrument: " } })
    {
        SCOPED_TRACE(first.getFullPathName().toStdString());
        // Nothing of the remembered library: the failed load leaves nothing loaded.
        COSP processor(COSP::Role::tool);
        // Failures are read back from the problem label rather than shown.
        processor.reportsLoadFailures = false;
        // Both orders are tried: an editor already open while the folder is scanned, and one
        // opened after the load has failed.
        for (const bool openedBefore : { true, false })
        {
            std::unique_ptr<OpenEditor> editor;
            if (openedBefore)
                editor = std::make_unique<OpenEditor>(processor);
            // Scanning the folder loads its first file. waitForLoad waits for the load to end, and
            // the message loop is pumped so the window handles the result.
            processor.scanInstrumentFolders(first.getParentDirectory().getFullPathName());
            ASSERT_TRUE(waitForLoad(processor));
            runMessageLoop(20);
            if (!openedBefore)
                editor = std::make_unique<OpenEditor>(processor);

            auto& gui = **editor;
            // The standard player keeps its own 593x242 size whatever the failed instrument asked
            // for.
            EXPECT_EQ(gui.getWidth(), 593) << "the standard player's size";
            EXPECT_EQ(gui.getHeight(), 242);
            EXPECT_TRUE(gui.playerPanel().isVisible());
            EXPECT_TRUE(gui.playerPanel().lastLayoutError().isEmpty());
            const auto& labels = gui.playerPanel().labels();
            // The instrument-name label is found by its "2" property being 1.
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](auto* label) { return label->getProperties()["2"] == juce::var(1); }))
                << "the instrument name, which opens the instrument menu";
            EXPECT_TRUE(gui.problemLabel().isVisible());
            EXPECT_TRUE(gui.problemLabel().getText().startsWith(reason)) << gui.problemLabel().getText();
            EXPECT_TRUE(gui.playerPanel().isEnabled());
            editor.reset();
            // Scanning an empty folder clears the library before the next round.
            processor.scanInstrumentFolders(library.folder().getChildFile("none").getFullPathName());
        }
    }
}

TEST(EditorLoadingTest, AnEmptyLibraryOffersToChooseAFolder)
{
    COSP processor;
    ASSERT_TRUE(processor.instrumentFiles.isEmpty());
    OpenEditor editor(processor);

    auto* panel = editor->noInstrumentsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(editor->playerPanel().isVisible());
    // The panel's first child is the message label and its second is the choose button.
    auto* label = dynamic_cast<juce::Label*>(panel->getChildComponent(0));
    auto* button = dynamic_cast<juce::TextButton*>(panel->getChildComponent(1));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(label->getText(), "Cannot find any instruments.");
    EXPECT_EQ(button->getButtonText(), "Choose folder...");
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(225, 110, 150, 30));

    // A chosen folder with instruments loads the first one.
    LibraryFolder library;
    library.pack("found/Keys.ose", "Keys", 1, "samples/tone.wav", R"(<Player width="330" height="150"/>)");
    // Scanning a folder with one instrument loads it. The empty-library panel hides, and the
    // player takes the new layout's width of 330.
    processor.scanInstrumentFolders(library.file("found").getFullPathName());
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(editor->playerPanel().isVisible());
    EXPECT_EQ(editor->getWidth(), 330);
}

// From the moment a load is asked for, the loader may delete the groups: nothing in
// the window may reach them until the load is over, even before the overlay shows.
TEST_F(EditorTest, ControlsLeaveTheInstrumentAloneWhileALoadIsPending)
{
    LibraryFolder library;
    const auto next = library.pack("next.ose", "Next", 2);
    show(R"(<Player><knob 2="2"/><knob 2="101" 9="1"/><fader 2="2"/><Button 2="7"/><Button 2="102" 9="1"/></Player>)");
    auto& instrument = processor.instrument;
    auto& knobs = panel().knobs();
    auto& buttons = panel().buttons();
    ASSERT_EQ(knobs.size(), 2);
    ASSERT_EQ(buttons.size(), 2);
    // Known values are written before the load, so any change made by the window below would show.
    storeField(instrument.group(0)->record.attackScale, 1.0f);
    storeField(instrument.settings.gainDb, -12.0f);
    {
        // The loader cannot start reading while the audio callback is held.
        const juce::ScopedLock audioCallback(processor.getCallbackLock());
        processor.loadInstrument(-1, next.getFullPathName(), {}, false);
        runMessageLoop(20);
        // The player panel is disabled as soon as the load is asked for, before any overlay.
        EXPECT_FALSE(panel().isEnabled());
        EXPECT_FALSE((*editor)->isLoadingOverlayShown()) << "well before the overlay";

        // Every kind of input is tried: a knob, a group-limited knob, the fader, both buttons, the
        // group menu and direct group selection.
        knobs[0]->setValue(unityGainControl, juce::sendNotificationSync);
        knobs[1]->setValue(0.75, juce::sendNotificationSync);
        panel().faders()[0]->setValue(1.0f, true, true);
        for (auto* button : buttons)
        {
            // The toggle is flipped without notification, then buttonClicked is called directly,
            // as a click would.
            button->setToggleState(!button->getToggleState(), juce::dontSendNotification);
            (*editor)->buttonClicked(button);
        }
        (*editor)->groupMenuChosen(3);
        (*editor)->selectGroup(2);

        // None of these reached the engine: gain, attack scale, the selection and the active
        // groups are unchanged.
        EXPECT_FLOAT_EQ(instrument.settings.gainDb, -12.0f);
        EXPECT_FLOAT_EQ(instrument.group(0)->record.attackScale, 1.0f);
        EXPECT_EQ(instrument.selectedGroupIndex(), 0);
        EXPECT_EQ(instrument.activeGroupList().size(), 4u);
    }
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_EQ(instrument.name, "Next");
    // The panel built for the loaded instrument is enabled again.
    EXPECT_TRUE(panel().isEnabled()) << "the new player takes input again";
}

TEST_F(EditorTest, StopAllSoundSilencesVoicesUnlessTheEngineIsBusy)
{
    LibraryFolder library;
    // One group with a short tone, and a player whose single button has id 9, used here as "Stop
    // all sound".
    const auto file = library.pack("one.ose", "One", 1, "samples/tone.wav", R"(<Player><Button 2="9"/></Player>)");
    editor = std::make_unique<OpenEditor>(processor);
    processor.loadInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));

    // Counts the active voices and how many of them are releasing, returned as (active,
    // releasing).
    auto releasingVoices = [this]
    {
        int active = 0, releasing = 0;
        for (int i = 0; i < processor.instrument.voiceCount(); ++i)
            if (auto* v = processor.instrument.voice(i); v->isActive())
                ++active, releasing += v->isReleasing() ? 1 : 0;
        return std::pair(active, releasing);
    };

    juce::MidiBuffer midi;
    // Late in the block, so that the short tone still sounds at its end.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 250);
    process(midi);
    ASSERT_EQ(releasingVoices(), std::pair(1, 0));

    auto* stop = panel().buttons()[0];
    // While the engine is busy, the click queues nothing.
    processor.instrument.setBusy(true);
    (*editor)->buttonClicked(stop);
    EXPECT_EQ(processor.instrument.eventQueue().size(), 0u) << "nothing while loading";
    processor.instrument.setBusy(false);
    (*editor)->buttonClicked(stop);
    // The click only queues the order, so no voice changes until the next block.
    EXPECT_EQ(releasingVoices(), std::pair(1, 0)) << "the window leaves the voices to the audio thread";

    // The tone would sound for most of the next block; it fades out at its start.
    juce::MidiBuffer none;
    juce::AudioBuffer<float> buffer(32, 256);
    processor.processBlock(buffer, none);
    // The next block ends the voice at its start: no voices remain, and samples 100 to 255 of
    // channel 0 are silent.
    EXPECT_EQ(releasingVoices(), std::pair(0, 0));
    EXPECT_EQ(buffer.getMagnitude(0, 100, 156), 0.0f);
}

// The window's orders to the audio thread ("Stop all sound", choosing a group, the
// group switch) go through the engine's queue: they return while another thread
// holds the audio callback, and the next block carries them out.
TEST_F(EditorTest, OrdersToTheAudioThreadNeverWaitForTheAudioCallback)
{
    auto& instrument = processor.instrument;
    // Group 3 starts inactive, so the pad switch opens off.
    instrument.deactivateGroup(instrument.group(3));
    show(R"(<Player><Button 2="9"/><Button 2="102" 9="8"/></Player>)");
    for (int g = 0; g < instrument.groupCount(); ++g)
        instrument.group(g)->record.trigger = GroupRecord::Manual; // all sound off moves no group
    auto* stop = panel().buttons()[0];
    auto* padSwitch = panel().buttons()[1];

    // The thread below takes the callback lock, sets `held`, then waits for `done`.
    // `doneWhileHeld` records that `done` was set while the lock was still held.
    std::mutex m;
    std::condition_variable changed;
    bool held = false, done = false, doneWhileHeld = false;
    std::thread audioCallback([&] {
        const juce::ScopedLock callback(processor.getCallbackLock());
        std::unique_lock<std::mutex> lock(m);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return done; }); // a hang guard only
        doneWhileHeld = done;
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // No order is given until the thread holds the callback lock.
        changed.wait(lock, [&] { return held; });
    }

    (*editor)->groupMenuChosen(3);
    (*editor)->buttonClicked(stop);
    ASSERT_FALSE(padSwitch->getToggleState());
    padSwitch->setToggleState(true, juce::sendNotificationSync);
    // The selected group changes at once on the window's side, although no block has run.
    EXPECT_EQ(instrument.selectedGroupIndex(), 2) << "the current group is the window's own";
    {
        const std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    changed.notify_all();
    audioCallback.join();
    // All three orders returned while the lock was held.
    EXPECT_TRUE(doneWhileHeld);

    process({});
    // The active list ends with group 2 from the menu and group 3 from the pad switch.
    EXPECT_EQ(instrument.activeGroupList(), (std::vector<MGroup*> { instrument.group(2), instrument.group(3) }));
}
