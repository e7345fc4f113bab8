/*
 * Runs the processor's editor window. It builds the player from the loaded instrument's layout, or
 * a standard player with a notice when there is none or it fails, and it covers the player with a
 * loading overlay while a load outlasts a delay. Control changes from knobs, faders, combo boxes
 * and buttons go through the bindings to the engine first; knob, fader and settings-toggle changes
 * are then reported to the host's parameters. Every control carries its control id, group mask and
 * note as component properties, and every write is skipped while a load is pending or the
 * instrument is busy. Menus, choosers and message boxes are asynchronous and reach the window only
 * through a SafePointer. MIDI from the host, polled on the meter timer, and notes from note
 * buttons, posted as messages, are shown on the keyboard, note buttons and controller knobs.
 */
#include "editor/COSPGUI.h"
#include "plugin/FileText.h"

#include "editor/CLayoutAttributes.h"
#include "editor/CNoteButtonMessage.h"
#include "editor/MeterRefresh.h"
#include "editor/RFader.h"
#include "editor/WebsiteLink.h"
#include "engine/ControlTable.h"
#include "engine/MGroup.h"
#include "engine/MidiStatus.h"
#include "import/InstrumentAddress.h"
#include "plugin/COSP.h"

#include "Desktop.h"
#include "ModulePath.h"

namespace
{
constexpr int instrumentNameLabel = CControlBindings::instrumentNameLabel;
constexpr int groupNameLabel = CControlBindings::groupNameLabel;

// What a button with an id outside the control table does.
namespace ButtonAction
{
// runButtonAction matches these ids before it consults the control table, so the default branch's
// toggle writes never see them.
enum : int
{
    instrumentMenu = 1,
    groupMenu = 2,
    loadInstrument = 3,       // "Load Instrument"
    previousInstrument = 4,
    nextInstrument = 5,
    previousGroup = 6,
    nextGroup = 7,
    information = 8,
    stopAllSound = 9,
    noteButtonId = 10,        // plays its note
    website = 11,
};
} // namespace ButtonAction
const juce::Identifier controlIdProperty(LayoutKey::controlId);
const juce::Identifier groupMaskProperty(LayoutKey::groupMask);
const juce::Identifier noteProperty(LayoutKey::note);
// Marks a momentary note button whose press sent a note-on, so that only a release after such a
// press sends the note-off.
const juce::Identifier wasDownProperty("wasDown");
// The name a note button carries for as long as reflectMidiMessage is setting its state.
const juce::String reflectingName("reflecting");
// Settings key under which the Open Instrument chooser keeps the folder it last opened.
const juce::String openFolderKey("load instrument");

// Knob ids from the first controller knob up to here never show a setting.
constexpr int controllerKnobBlockEnd = 400;

// The integer id of a control; nothing for a text id or none.
std::optional<int> controlIdOf(const juce::Component& c)
{
    // A link's text id is a string, and a missing property is void; both give nullopt, so such
    // controls never write the engine.
    const auto& id = c.getProperties()[controlIdProperty];
    if (id.isInt() || id.isInt64())
        return static_cast<int>(id);
    return std::nullopt;
}

// Button actions that leave the instrument's groups and settings alone.
bool startsLoadOrShowsInformation(int buttonId)
{
    // buttonClicked lets these through while a load is pending or the instrument is busy.
    switch (buttonId)
    {
    case ButtonAction::instrumentMenu:
    case ButtonAction::loadInstrument:
    case ButtonAction::previousInstrument:
    case ButtonAction::nextInstrument:
    case ButtonAction::information:
    case ButtonAction::website:
        return true;
    default:
        return false;
    }
}

int noteOf(const juce::Component& c)
{
    // An absent note reads as 0. Callers play only notes 1 to 127, so a button without a note
    // plays nothing.
    return static_cast<int>(c.getProperties().getWithDefault(noteProperty, 0));
}

juce::File pluginFolder()
{
    // The folder of the module this code runs from, or the home folder when that path comes back
    // empty.
    const juce::File library(juce::String::fromUTF8(platform::currentModulePath().c_str()));
    return library.getFullPathName().isNotEmpty() ? library.getParentDirectory()
                                                  : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// The folder part of a library path, whichever separator it was written with.
juce::String folderOf(const juce::String& path)
{
    // For example, "lib/Pianos/a.sfz" gives "lib/Pianos". A path with no separator comes back
    // whole.
    const int last = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    return last < 0 ? path : path.substring(0, last);
}

juce::String lastComponentOf(const juce::String& folder)
{
    // "lib/Pianos" gives "Pianos". With no separator, last is -1 and the whole text comes back.
    const int last = juce::jmax(folder.lastIndexOfChar('/'), folder.lastIndexOfChar('\\'));
    return folder.substring(last + 1);
}
} // namespace

COSPGUI::COSPGUI(COSP& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), owner(processorToEdit), commands(owner.instrument.eventQueue()),
      bindings(owner.instrument, commands)
{
    setSize(defaultWidth, defaultHeight);

    playerComponent = std::make_unique<CPlayerGUI>(owner.instrument, this);
    // Layout errors go to the window's one message box.
    playerComponent->setShowsMessageBoxes(false);
    addAndMakeVisible(*playerComponent);
    problemNotice.setJustificationType(juce::Justification::centred);
    problemNotice.setColour(juce::Label::backgroundColourId, juce::Colour(0xc0000000));
    problemNotice.setColour(juce::Label::textColourId, juce::Colours::white);
    addChildComponent(problemNotice);

    // With no instrument files, a panel with a "Choose folder..." button covers the window. The
    // player stays hidden until playerBuilt shows it and hides the panel.
    if (owner.instrumentFiles.isEmpty())
    {
        emptyLibraryPanel = std::make_unique<juce::Component>();
        emptyLibraryPanel->setBounds(0, 0, getWidth(), getHeight());
        noInstrumentsLabel = std::make_unique<juce::Label>(juce::String(), "Cannot find any instruments.");
        noInstrumentsLabel->setJustificationType(juce::Justification::centred);
        noInstrumentsLabel->setBounds(0, 0, getWidth(), getHeight() - 60);
        emptyLibraryPanel->addAndMakeVisible(*noInstrumentsLabel);
        chooseFolderButton = std::make_unique<juce::TextButton>("Choose folder...");
        chooseFolderButton->setBounds((getWidth() - 150) / 2, (getHeight() - 30) / 2, 150, 30);
        chooseFolderButton->onClick = [this] { locateInstrumentFolder(); };
        emptyLibraryPanel->addAndMakeVisible(*chooseFolderButton);
        addAndMakeVisible(*emptyLibraryPanel);
        playerComponent->setVisible(false);
    }

    loadingPanel = std::make_unique<CLoadingComponent>();
    // Four starting states. A pending load disables the player and shows the overlay at once. A
    // loaded instrument builds its player. A failed load with files present shows the standard
    // player with the failure. Otherwise nothing is built yet.
    if (owner.isLoadPending())
    {
        playerComponent->setEnabled(false);
        showLoadingOverlay();
    }
    else if (owner.loadedInstrumentPath.isNotEmpty())
        instrumentLoaded();
    else if (!owner.instrumentFiles.isEmpty() && owner.lastLoadFailure().isNotEmpty())
        showStandardPlayer(owner.lastLoadFailure());

    // After a failed load, the window asks for the current path again, by path (index -1) rather
    // than by list position.
    if (!owner.didLastLoadSucceed())
        owner.loadInstrument(-1, owner.loadedInstrumentPath, {}, false);
}

COSPGUI::~COSPGUI()
{
    // The audio callback looks the window up at the start of each block and then
    // uses it (keyboard, posted notes): let a block in flight end, and none after it
    // find this window, before anything of it goes away.
    {
        const juce::ScopedLock audioStopped(owner.getCallbackLock());
        owner.setEditorVisible(false);
        owner.editorBeingDeleted(this);
    }
    // After the lock, the pending refresh is cancelled and the chooser and message box are
    // released before the components, so none of their callbacks runs on a window half taken
    // apart.
    cancelPendingUpdate();
    chooser.reset();
    openMessageBox.reset();
    loadingPanel.reset();
    playerComponent.reset();
    chooseFolderButton.reset();
    noInstrumentsLabel.reset();
    emptyLibraryPanel.reset();
    stopTimer(meterTimer);
    stopTimer(loadingTimer);
    stopTimer(instrumentMenuTimer);
}

void COSPGUI::visibilityChanged()
{
    // The destructor reports false itself, under the callback lock, before anything is freed.
    owner.setEditorVisible(isVisible());
}

void COSPGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffd3d3d3));
}

// --- Loading -----------------------------------------------------------------------

void COSPGUI::instrumentLoaded()
{
    if (!owner.buildInstrumentPlayer(*playerComponent))
        return; // a newer load holds the instrument; its end builds the player
    // A layout error falls back to the standard player. The error is shown both in a box and in
    // the notice strip across the top.
    instrumentLayoutProblem = playerComponent->lastLayoutError();
    if (const auto error = instrumentLayoutProblem; !error.isEmpty())
    {
        showMessage(juce::MessageBoxIconType::NoIcon, error.title, error.text);
        showStandardPlayer(error.title + ": " + error.text);
        return;
    }
    problemNotice.setVisible(false);
    playerBuilt();
}

void COSPGUI::loadFailed(const juce::String& problem)
{
    showMessage(juce::MessageBoxIconType::InfoIcon, owner.pluginName, problem);
    // A failed load keeps whatever player is already showing; only a window without one falls back
    // to the standard player.
    if (!showsPlayer)
        showStandardPlayer(problem);
}

void COSPGUI::showStandardPlayer(const juce::String& problem)
{
    // When the processor declines to build, the window stays exactly as it was, as in
    // instrumentLoaded.
    if (!owner.buildStandardPlayer(*playerComponent))
        return;
    playerBuilt();
    problemNotice.setText(problem, juce::dontSendNotification);
    // The notice is a 24-pixel strip across the top. It is hidden for an empty problem and
    // otherwise raised above the player.
    problemNotice.setBounds(0, 0, getWidth(), 24);
    problemNotice.setVisible(problem.isNotEmpty());
    problemNotice.toFront(false);
}

void COSPGUI::playerBuilt()
{
    // A window system refuses a window without width or height; a layout that asks
    // for none keeps the window's size.
    if (!playerComponent->getBounds().isEmpty())
        setSize(playerComponent->getWidth(), playerComponent->getHeight());
    // Every control takes its current value under readModel. The meter timer runs only once a
    // player exists.
    owner.readModel([this] { refreshControls(); });
    setResizable(false, false);
    startTimer(meterTimer, meterPeriodMs);
    playerComponent->setVisible(true);
    showsPlayer = true;
    if (emptyLibraryPanel != nullptr)
        emptyLibraryPanel->setVisible(false);
}

void COSPGUI::loadStarted()
{
    // Commands still queued for the outgoing instrument are dropped. The overlay waits for
    // loadingTimer, so a load that ends within loadingDelayMs never shows it.
    commands.discardWaiting();
    playerComponent->setEnabled(false);
    restartLoadingTimer();
}

void COSPGUI::loadEnded()
{
    hideLoadingOverlay();
    // Another load may already be waiting, so the player stays disabled while one is pending.
    playerComponent->setEnabled(!owner.isLoadPending());
}

bool COSPGUI::canReachInstrument() const
{
    // Every control write and the group menu check this first. A false result drops the change,
    // and nothing is queued for later.
    return !owner.isLoadPending() && !owner.instrument.isBusy();
}

void COSPGUI::restartLoadingTimer()
{
    stopTimer(loadingTimer);
    startTimer(loadingTimer, loadingDelayMs);
}

void COSPGUI::showLoadingOverlay()
{
    loadingPanel->setBounds(getLocalBounds());
    addAndMakeVisible(*loadingPanel);
    loadingPanel->toFront(false);
}

void COSPGUI::hideLoadingOverlay()
{
    stopTimer(loadingTimer);
    loadingPanel->setVisible(false);
    // The overlay is removed, not only hidden, so showLoadingOverlay adds it afresh and brings it
    // to the front.
    removeChildComponent(loadingPanel.get());
}

void COSPGUI::timerCallback(int timerID)
{
    if (timerID == meterTimer)
    {
        showHostMidi();
        refreshMeters(playerComponent->meters(), owner);
    }
    else if (timerID == loadingTimer)
    {
        // The loading timer fires once: the overlay appears only if the load is still pending
        // after the delay.
        if (owner.isLoadPending())
            showLoadingOverlay();
        stopTimer(loadingTimer);
    }
    else if (timerID == instrumentMenuTimer)
    {
        // Reached only when no double-click stopped the timer in time.
        stopTimer(instrumentMenuTimer);
        showInstrumentMenu();
    }
}

void COSPGUI::showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
{
    // Tools that draw the window have nobody to close a box: they read errors back.
    if (!owner.reportsLoadFailures || !platform::hasDesktop())
        return;
    // A box with the same title and icon is reused with the new text, so repeated failures do not
    // stack up boxes.
    if (openMessageBox != nullptr && openMessageBox->getName() == title && messageBoxIcon == icon)
    {
        openMessageBox->setMessage(text);
        return;
    }
    // A box with a different title or icon replaces the open one. The generation count lets the
    // old box's callback tell that it no longer owns openMessageBox.
    openMessageBox.reset();
    messageBoxIcon = icon;
    openMessageBox = std::make_unique<juce::AlertWindow>(title, text, icon, this);
    openMessageBox->addButton("OK", 0, juce::KeyPress(juce::KeyPress::escapeKey), juce::KeyPress(juce::KeyPress::returnKey));
    const int generation = ++messageBoxGeneration;
    openMessageBox->enterModalState(true, juce::ModalCallbackFunction::create([safeThis = SafePointer<COSPGUI>(this), generation](int) {
                                    // Only the box that was dismissed goes; a newer one may have replaced it.
                                    if (safeThis != nullptr && safeThis->messageBoxGeneration == generation)
                                        safeThis->openMessageBox.reset();
                                }),
                                false);
}

// --- Menus and choosers ------------------------------------------------------------

juce::PopupMenu COSPGUI::buildInstrumentMenu() const
{
    const auto& files = owner.instrumentFiles;
    auto itemFor = [this, &files](int index)
    {
        const auto& path = files[index];
        juce::PopupMenu::Item item(owner.instrumentNames[path]);
        // Item ids are the list index plus one, because a menu result of 0 means dismissed;
        // instrumentMenuChosen subtracts the one again.
        item.itemID = index + 1;
        item.isTicked = path == owner.loadedInstrumentPath;
        return item;
    };
    // A SoundFont's presets, listed one after another, form one submenu named after it.
    auto addEntries = [&](juce::PopupMenu& menu, const juce::String& folder)
    {
        for (int i = 0; i < files.size(); ++i)
        {
            if (folderOf(files[i]) != folder)
                continue;
            const auto address = kx17::InstrumentAddress::parse(files[i]);
            if (address.kind() != kx17::InstrumentAddress::Kind::soundFont)
            {
                menu.addItem(itemFor(i));
                continue;
            }
            juce::PopupMenu presets;
            bool ticked = false;
            // Consecutive presets of one SoundFont file share a submenu, ticked when any of them
            // is loaded. For example, [a.sfz, S.sf2#1, S.sf2#2, b.sfz] gives a.sfz, then submenu S
            // with two items, then b.sfz. The inner loop stops one past the last preset, and --i
            // lets the outer ++i land on it.
            for (; i < files.size() && kx17::InstrumentAddress::parse(files[i]).file == address.file; ++i)
            {
                presets.addItem(itemFor(i));
                ticked = ticked || files[i] == owner.loadedInstrumentPath;
            }
            --i;
            menu.addSubMenu(address.file.getFileNameWithoutExtension(), presets, true, nullptr, ticked);
        }
    };

    juce::StringArray folders;
    for (const auto& path : files)
        folders.addIfNotAlreadyThere(folderOf(path));

    juce::PopupMenu menu;
    // With a single folder, entries sit at the top level. With several, each folder gets a submenu
    // named by its last component, in the order the folders first appear.
    if (folders.size() == 1)
    {
        addEntries(menu, folders[0]);
        return menu;
    }
    for (const auto& folder : folders)
    {
        juce::PopupMenu submenu;
        addEntries(submenu, folder);
        menu.addSubMenu(lastComponentOf(folder), submenu);
    }
    return menu;
}

juce::PopupMenu COSPGUI::buildGroupMenu() const
{
    const auto& instrument = owner.instrument;
    juce::PopupMenu menu;
    // Ids are the group index plus one, and the selected group is ticked.
    for (int i = 0; i < instrument.groupCount(); ++i)
        menu.addItem(i + 1, fileText(instrument.group(i)->name), true,
                     instrument.group(i) == instrument.selectedGroup());
    return menu;
}

void COSPGUI::showInstrumentMenu()
{
    // Not a modal loop: the host's window and its timers go on while the menu is open.
    buildInstrumentMenu().showMenuAsync(juce::PopupMenu::Options(), [safeThis = SafePointer<COSPGUI>(this)](int result) {
        if (safeThis != nullptr)
            safeThis->instrumentMenuChosen(result);
    });
}

void COSPGUI::showGroupMenu()
{
    // Unlike the instrument menu, the group menu is not offered while a load is pending or the
    // instrument is busy.
    if (!canReachInstrument())
        return;
    buildGroupMenu().showMenuAsync(juce::PopupMenu::Options(), [safeThis = SafePointer<COSPGUI>(this)](int result) {
        if (safeThis != nullptr)
            safeThis->groupMenuChosen(result);
    });
}

void COSPGUI::instrumentMenuChosen(int result)
{
    if (result > 0)
        owner.loadInstrument(result - 1, {}, {}, false, COSP::LoadOrigin::window);
}

void COSPGUI::groupMenuChosen(int result)
{
    if (result > 0)
        selectGroup(result - 1);
}

void COSPGUI::selectGroup(int index)
{
    auto& instrument = owner.instrument;
    // An index out of range is ignored, so "previous" on the first group or "next" on the last
    // does nothing.
    if (!canReachInstrument() || index < 0 || index >= instrument.groupCount())
        return;
    // The active list is the audio thread's; the current group only the window's
    // and the saved state's. The engine's notice of the change refreshes the rest.
    commands.makeOnlyActiveGroup(index);
    instrument.selectGroup(index);
    // The controls are refreshed later through handleAsyncUpdate, under readModel.
    triggerAsyncUpdate();
}

void COSPGUI::loadChosenFile(const juce::File& file)
{
    // An index of -1 with a path loads by path rather than by list position.
    owner.loadInstrument(-1, file.getFullPathName(), {}, false, COSP::LoadOrigin::window);
}

void COSPGUI::launchChooser(const juce::String& title, const juce::File& folder, const juce::String& pattern, int chooserFlags,
                            std::function<void(const juce::File&)> chosen)
{
    // The framework's own choosers: a native one would start a helper program inside
    // the host. Not a modal loop either: the chooser answers when the user is done.
    chooser = std::make_unique<juce::FileChooser>(title, folder, pattern, false);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | chooserFlags,
                         [safeThis = SafePointer<COSPGUI>(this), chosen = std::move(chosen)](const juce::FileChooser& answered) {
                             const auto result = answered.getResult();
                             if (safeThis == nullptr)
                                 return;
                             // The chooser goes once its answer is handled (the answer may open another).
                             auto finished = std::move(safeThis->chooser);
                             if (result != juce::File())
                                 chosen(result);
                             // This callback runs inside that chooser, so it is freed later from
                             // the message loop rather than here. A shared_ptr is used because the
                             // posted function must be copyable.
                             juce::MessageManager::callAsync([finished = std::shared_ptr<juce::FileChooser>(std::move(finished))] {});
                         });
}

void COSPGUI::chooseInstrumentToLoad()
{
    launchChooser("Load Instrument", pluginFolder(), kx17::InstrumentAddress::filePatterns, juce::FileBrowserComponent::canSelectFiles,
                  [this](const juce::File& file) { loadChosenFile(file); });
}

juce::File COSPGUI::openInstrumentStartFolder() const
{
    const auto stored = owner.settings().getValue(openFolderKey);
    // The stored text is used as given, even when that folder no longer exists.
    return stored.isNotEmpty() ? juce::File::createFileWithoutCheckingPath(stored) : pluginFolder();
}

void COSPGUI::chooseInstrumentToOpen()
{
    launchChooser("Open Instrument", openInstrumentStartFolder(), kx17::InstrumentAddress::filePatterns, juce::FileBrowserComponent::canSelectFiles,
                  [this](const juce::File& file) {
                      loadChosenFile(file);
                      // Only this chooser remembers its folder; Load Instrument always starts in
                      // the plugin's folder.
                      owner.settings().setValue(openFolderKey, file.getParentDirectory().getFullPathName());
                  });
}

void COSPGUI::locateInstrumentFolder()
{
    launchChooser("Locate instrument folder", juce::File::getSpecialLocation(juce::File::userHomeDirectory), "*",
                  juce::FileBrowserComponent::canSelectDirectories, [this](const juce::File& folder) {
                      // Only a folder that exists is scanned.
                      if (folder.getFullPathName().isNotEmpty() && folder.exists())
                          owner.scanInstrumentFolders(folder.getFullPathName(), COSP::LoadOrigin::window);
                  });
}

void COSPGUI::mouseDown(const juce::MouseEvent& e)
{
    const auto id = controlIdOf(*e.eventComponent);
    // The instrument name's menu waits out the double-click time: a second click
    // opens the "Open Instrument" chooser instead.
    if (id == instrumentNameLabel && e.getNumberOfClicks() == 1)
        startTimer(instrumentMenuTimer, juce::MouseEvent::getDoubleClickTimeout());
    else if (id == groupNameLabel)
        showGroupMenu();
}

void COSPGUI::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (controlIdOf(*e.eventComponent) != instrumentNameLabel)
        return;
    // Stopping the timer cancels the pending instrument menu.
    stopTimer(instrumentMenuTimer);
    chooseInstrumentToOpen();
}

// --- Controls ----------------------------------------------------------------------

std::vector<MGroup*> COSPGUI::groupsOf(const juce::Component& control) const
{
    return bindings.resolveGroups(control.getProperties()[groupMaskProperty].toString());
}

MGroup* COSPGUI::firstGroupOf(const juce::Component& control) const
{
    const auto groups = groupsOf(control);
    return groups.empty() ? nullptr : groups.front();
}

std::vector<juce::AudioProcessorParameter*> COSPGUI::hostParametersOf(const juce::Component& control, int id) const
{
    std::vector<juce::AudioProcessorParameter*> parameters;
    // A knob whose row targets groups reports to one host parameter for each group it addresses,
    // matched to the group's index in the instrument. Any other control has at most one parameter,
    // looked up with group -1.
    if (const auto* row = ControlTable::find(ControlKind::knob, id); row != nullptr && row->target == ControlTarget::group)
    {
        const auto& instrument = owner.instrument;
        for (MGroup* group : groupsOf(control))
            for (int index = 0; index < instrument.groupCount(); ++index)
                if (instrument.group(index) == group)
                    if (auto* parameter = owner.hostParameterForControl(id, index))
                        parameters.push_back(parameter);
    }
    else if (auto* parameter = owner.hostParameterForControl(id, -1))
        parameters.push_back(parameter);
    return parameters;
}

void COSPGUI::tellHost(const std::vector<juce::AudioProcessorParameter*>& parameters, HostGesture step)
{
    // The parameters read the engine, which the control has just written: the host
    // is only told, nothing is written a second time.
    for (auto* parameter : parameters)
    {
        // A "whole" gesture sends begin, change and end in a single call.
        if (step == HostGesture::begin || step == HostGesture::whole)
            parameter->beginChangeGesture();
        if (step == HostGesture::change || step == HostGesture::whole)
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
        if (step == HostGesture::end || step == HostGesture::whole)
            parameter->endChangeGesture();
    }
}

void COSPGUI::sliderValueChanged(juce::Slider* slider)
{
    if (!canReachInstrument())
        return;
    if (const auto id = controlIdOf(*slider))
    {
        bindings.writeControlValue(groupsOf(*slider), *id, slider->getValue());
        // The slider brackets drags, wheel steps and double-clicks with its own drag
        // notifications; a change from anywhere else is a gesture of its own.
        tellHost(hostParametersOf(*slider, *id), slidersInGesture.contains(slider) ? HostGesture::change : HostGesture::whole);
    }
}

void COSPGUI::sliderDragStarted(juce::Slider* slider)
{
    // A repeated start leaves one entry, and a single removal ends the gesture.
    slidersInGesture.addIfNotAlreadyThere(slider);
    if (const auto id = controlIdOf(*slider))
        tellHost(hostParametersOf(*slider, *id), HostGesture::begin);
}

void COSPGUI::sliderDragEnded(juce::Slider* slider)
{
    slidersInGesture.removeAllInstancesOf(slider);
    if (const auto id = controlIdOf(*slider))
        tellHost(hostParametersOf(*slider, *id), HostGesture::end);
}

void COSPGUI::faderValueChanged(RFader* fader, bool)
{
    if (!canReachInstrument())
        return;
    if (const auto id = controlIdOf(*fader))
    {
        bindings.writeControlValue(groupsOf(*fader), *id, fader->value());
        // This listener gets no drag start or end for faders, so each change is reported as a
        // gesture of its own.
        tellHost(hostParametersOf(*fader, *id), HostGesture::whole);
    }
}

void COSPGUI::comboBoxChanged(juce::ComboBox* box)
{
    if (!canReachInstrument())
        return;
    // Combo box choices are written to the engine only; no host parameter is told.
    if (const auto id = controlIdOf(*box))
        bindings.writeComboIndex(groupsOf(*box), *id, box->getSelectedItemIndex());
}

void COSPGUI::buttonClicked(juce::Button* button)
{
    const auto id = controlIdOf(*button);
    if (!id.has_value())
    {
        // A text id is a link; only web addresses are opened.
        const auto text = button->getProperties()[controlIdProperty].toString();
        if (isOpenableWebsite(text))
            juce::URL(text).launchInDefaultBrowser();
        return;
    }

    // Loading, choosing and information still work while a load is on its way; what
    // writes the instrument waits until it is over.
    if (!canReachInstrument() && !startsLoadOrShowsInformation(*id))
        return;
    runButtonAction(*button, *id);
    // Only toggling buttons write a setting, and they write the state after the click. Settings
    // toggles take no groups and are then reported to the host.
    if (button->getClickingTogglesState() || button->isToggleable())
        if (const auto* row = ControlTable::find(ControlKind::toggle, *id); row != nullptr && row->target == ControlTarget::settings)
        {
            bindings.writeToggle({}, *id, button->getToggleState());
            if (auto* parameter = owner.hostParameterForSwitch(*id))
                tellHost({ parameter }, HostGesture::whole);
        }
}

void COSPGUI::runButtonAction(juce::Button& button, int id)
{
    auto& instrument = owner.instrument;
    switch (id)
    {
    case ButtonAction::instrumentMenu: showInstrumentMenu(); break;
    case ButtonAction::groupMenu: showGroupMenu(); break;
    case ButtonAction::loadInstrument: chooseInstrumentToLoad(); break;
    case ButtonAction::previousInstrument: owner.loadInstrument(owner.currentInstrumentIndex - 1, {}, {}, false, COSP::LoadOrigin::window); break;
    case ButtonAction::nextInstrument: owner.loadInstrument(owner.currentInstrumentIndex + 1, {}, {}, false, COSP::LoadOrigin::window); break;
    case ButtonAction::previousGroup: selectGroup(instrument.selectedGroupIndex() - 1); break;
    case ButtonAction::nextGroup: selectGroup(instrument.selectedGroupIndex() + 1); break;
    case ButtonAction::information: owner.showInstrumentInfo(); break;
    case ButtonAction::stopAllSound: commands.stopAllSound(); break;
    case ButtonAction::noteButtonId:
        // A toggling note button plays on the click: turning on sends velocity 100, and turning
        // off sends a note-off. Momentary note buttons play through buttonStateChanged instead.
        if (button.getClickingTogglesState())
        {
            const int note = noteOf(button);
            if (note > 0 && note < 128)
                instrument.pushMidiEvent(button.getToggleState() ? MidiStatus::noteOn : MidiStatus::noteOff, 0, note,
                                         button.getToggleState() ? 100 : 0, -1);
        }
        break;
    case ButtonAction::website:
        if (isOpenableWebsite(playerComponent->websiteUrl))
            juce::URL(playerComponent->websiteUrl).launchInDefaultBrowser();
        break;
    default:
        // The group switches; the effect switches follow the click in buttonClicked.
        if (const auto* row = ControlTable::find(ControlKind::toggle, id); row != nullptr && row->target != ControlTarget::settings)
            bindings.writeToggle(groupsOf(button), id, button.getToggleState());
        break;
    }
}

void COSPGUI::buttonStateChanged(juce::Button* button)
{
    if (controlIdOf(*button) != ButtonAction::noteButtonId)
        return;
    // A toggling button has already played in runButtonAction. A button named reflectingName is
    // only showing MIDI that came in, and playing it would send that note back to the engine.
    if (button->getClickingTogglesState() || button->getName() == reflectingName)
        return;
    const int note = noteOf(*button);
    if (note > 0 && note < 128)
        noteButtonChanged(*button, note);
}

void COSPGUI::noteButtonChanged(juce::Button& button, int note)
{
    auto& buttonProperties = button.getProperties();
    // A press sends a note-on and sets wasDown. A later state that is not down sends one note-off,
    // and only after such a press, so hovering alone sends nothing.
    if (button.getState() == juce::Button::buttonDown)
    {
        playNoteFromButton(MidiStatus::noteOn, note, 100);
        buttonProperties.set(wasDownProperty, true);
    }
    else if (static_cast<bool>(buttonProperties.getWithDefault(wasDownProperty, false)))
    {
        playNoteFromButton(MidiStatus::noteOff, note, 0);
        buttonProperties.set(wasDownProperty, false);
    }
}

void COSPGUI::playNoteFromButton(int status, int note, int velocity)
{
    owner.instrument.pushMidiEvent(status, 0, note, velocity, -1);
    // Engine channel 0 corresponds to MIDI channel 1 here, matching handleNoteOn's channel - 1.
    const auto message = status == MidiStatus::noteOn ? juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity))
                                        : juce::MidiMessage::noteOff(1, note, static_cast<juce::uint8>(velocity));
    // The keyboard shows the key; the note has already gone to the engine.
    showingPlayedNote = true;
    // showingPlayedNote stops handleNoteOn and handleNoteOff from pushing the note a second time
    // while the keyboard state notifies them. The posted message later lights the controls through
    // handleMessage.
    playerComponent->keyboardState.processNextMidiEvent(message);
    showingPlayedNote = false;
    postMessage(new CNoteButtonMessage(message));
}

void COSPGUI::showHostMidi()
{
    // Each MIDI message the processor kept for display is shown on the keyboard, counted, and
    // reflected on the controls.
    owner.takeShownMidi([this](const juce::MidiMessage& message) {
        // The host has already played these: the keyboard shows them without
        // sending them to the engine again.
        showingPlayedNote = true;
        playerComponent->keyboardState.processNextMidiEvent(message);
        showingPlayedNote = false;
        ++midiMessagesReceived;
        reflectMidiMessage(message);
    });
}

void COSPGUI::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // Only keys played on the on-screen keyboard, on the message thread, reach the engine. Notes
    // the window itself is showing, and calls from any other thread, are ignored.
    if (showingPlayedNote || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    // Channels 1 to 16 become 0 to 15. Velocity 0..1 is scaled and truncated, so 0.5 gives 63.
    owner.instrument.pushMidiEvent(MidiStatus::noteOn, (channel - 1) & MidiStatus::channelMask, note, static_cast<int>(velocity * 127.0f), -1);
}

void COSPGUI::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (showingPlayedNote || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    owner.instrument.pushMidiEvent(MidiStatus::noteOff, (channel - 1) & MidiStatus::channelMask, note, 0, -1);
}

void COSPGUI::handleMessage(const juce::Message& message)
{
    if (const auto* note = dynamic_cast<const CNoteButtonMessage*>(&message))
    {
        ++midiMessagesReceived;
        reflectMidiMessage(note->message);
    }
}

void COSPGUI::handleAsyncUpdate()
{
    // The controls read the groups and settings, which a load that starts now
    // would be rewriting; the load's end refreshes them again.
    owner.readModel([this] { refreshControls(); });
}

// --- Refresh and reflection ----------------------------------------------------------

void COSPGUI::refreshControls()
{
    for (auto* knob : playerComponent->knobs())
    {
        const auto id = controlIdOf(*knob).value_or(0);
        // The skew is set before the value, so the value lands on the skewed scale.
        if (CControlBindings::usesLowEndSkew(id))
            knob->setSkewFactor(0.2, false);
        // Controller knobs show the last value the host sent, never a setting.
        if (id < ControlTable::firstControllerKnob || id >= controllerKnobBlockEnd)
            knob->setValue(bindings.readControlValue(firstGroupOf(*knob), id), juce::dontSendNotification);
        const double reset = CControlBindings::defaultControlValue(id);
        // A negative default means there is none, so double-click reset is turned off.
        knob->setDoubleClickReturnValue(reset >= 0.0, reset >= 0.0 ? reset : 0.0);
    }

    for (auto* fader : playerComponent->faders())
    {
        const auto id = controlIdOf(*fader).value_or(0);
        const auto x = static_cast<float>(bindings.readControlValue(firstGroupOf(*fader), id));
        // A fader is set only when the value read differs. The value is clamped to 0..1 and the
        // fader repainted by hand.
        if (x != fader->value())
        {
            fader->setValue(juce::jlimit(0.0f, 1.0f, x), false, false);
            fader->repaint();
        }
    }

    // Combo boxes, toggles and labels change only when the bindings return a value; an empty
    // result leaves the control as it is.
    for (auto* box : playerComponent->comboBoxes())
        if (const auto id = controlIdOf(*box))
            if (const auto index = bindings.readComboIndex(firstGroupOf(*box), *id))
                box->setSelectedItemIndex(*index, juce::dontSendNotification);

    for (auto* button : playerComponent->buttons())
        if (const auto id = controlIdOf(*button))
            if (const auto on = bindings.readToggle(firstGroupOf(*button), *id))
                button->setToggleState(*on, juce::dontSendNotification);

    for (auto* label : playerComponent->labels())
        if (const auto id = controlIdOf(*label))
            if (const auto text = bindings.labelText(*id))
                label->setText(*text, juce::dontSendNotification);
}

void COSPGUI::reflectMidiMessage(const juce::MidiMessage& m)
{
    if (m.getRawDataSize() < 1)
        return;
    const int status = m.getRawData()[0];
    if (const int type = MidiStatus::typeOf(status); type == MidiStatus::noteOff || type == MidiStatus::noteOn)
    {
        // isNoteOn is false for a note-on with velocity 0, so such a message shows the button as
        // released.
        const bool down = m.isNoteOn();
        for (auto* button : playerComponent->buttons())
        {
            if (controlIdOf(*button) != ButtonAction::noteButtonId || noteOf(*button) != m.getNoteNumber())
                continue;
            // The name is held only while the state is set, so buttonStateChanged skips the button
            // and plays nothing.
            button->setName(reflectingName);
            button->setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName({});
        }
    }

    for (auto* knob : playerComponent->knobs())
    {
        const auto id = controlIdOf(*knob);
        if (!id.has_value())
            continue;
        // A controller knob's id is firstControllerKnob plus the controller number. Its value
        // 0..127 is shown as 0..1, so 64 gives about 0.504.
        if (*id >= ControlTable::firstControllerKnob && m.isController()
            && m.getControllerNumber() + ControlTable::firstControllerKnob == *id)
            knob->setValue(m.getControllerValue() / 127.0, juce::dontSendNotification);
        else if (const auto* row = ControlTable::find(ControlKind::knob, *id);
                 m.isPitchWheel() && row != nullptr && row->target == ControlTarget::pitchWheel)
            knob->setValue(m.getPitchWheelValue() / static_cast<double>(MidiStatus::pitchBendMaximum), juce::dontSendNotification);
    }
}
