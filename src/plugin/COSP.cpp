#include "COSP.h"

#include "PluginIdentity.h"
#include "editor/CNoteButtonMessage.h"
#include "editor/COSPGUI.h"
#include "engine/MInstrumentReader.h"
#include "plugin/ParameterTree.h"

#include "BoundedFileSearch.h"

#include "Desktop.h"
#include "ModulePath.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr const char* instrumentFolderKey = "1264070967.instruments";
constexpr const char* missingFolderKey = "missing folder";

// The library lists what the user keeps in their instrument folders; a folder that
// turns out to be a whole disk is still only walked this far.
const BoundedFileSearch::Limits libraryLimits { 12, 20000, 10000 };
const BoundedFileSearch::Limits missingSampleLimits { 8, 50000, 3000 };
static_assert(PluginIdentity::uniqueId == 1264070967);

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
#if JUCE_LINUX || JUCE_BSD
    // Below ~/.config, where Linux programs keep their settings, not in the home folder itself.
    options.folderName = ".config/Orlin Sampler Player";
#else
    options.folderName = "Orlin Sampler Player";
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.processLock = nullptr;
    return options;
}

bool isShownOnEditor(const juce::MidiMessage& message)
{
    const int type = message.getRawData()[0] & 0xF0;
    return type == 0x80 || type == 0x90 || type == 0xB0 || type == 0xE0;
}
} // namespace

COSP::BusesProperties COSP::makeBuses()
{
    BusesProperties buses;
    for (int bus = 1; bus <= numOutputBuses; ++bus)
        buses = buses.withOutput("Output " + juce::String(bus), juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::String COSP::defaultInstrumentFolder()
{
    // The folder beside the plug-in library, named after it: KX-17.so looks in KX-17.instruments.
    const juce::File library(juce::String::fromUTF8(platform::currentModulePath().c_str()));
    if (library.getFullPathName().isEmpty())
        return {};
    return library.getParentDirectory().getChildFile(library.getFileNameWithoutExtension() + ".instruments").getFullPathName();
}

COSP::COSP()
    : juce::AudioProcessor(makeBuses())
{
    settings = std::make_unique<juce::PropertiesFile>(settingsOptions());

    for (auto& peak : meterPeaks)
        peak.store(0.0f, std::memory_order_relaxed);

    // Denormals would cost the engine dearly; the host's threads get the same per block.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    instrumentFolders = defaultInstrumentFolder();
    const auto stored = settings->getValue(instrumentFolderKey);
    if (stored.isNotEmpty() && juce::File::createFileWithoutCheckingPath(stored).exists())
        instrumentFolders = stored;

    pluginName = PluginIdentity::name;
    vendorName = PluginIdentity::vendor;

    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);

    instrument.setDelegate(this);
    scanInstrumentFolders(instrumentFolders);

    addAutomationParameters(*this);
}

void COSP::keepSettingsUnsaved()
{
    auto options = settingsOptions();
    options.doNotSave = true;
    settings = std::make_unique<juce::PropertiesFile>(options);
}

COSP::~COSP()
{
    // A running load finishes (or is interrupted) before the engine goes away.
    loaderPool.removeAllJobs(true, 5000);

    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();

    instrument.setDelegate(nullptr);
    if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == &lookAndFeel)
        juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

const juce::String COSP::getName() const
{
    return pluginName;
}

void COSP::prepareToPlay(double sampleRate, int)
{
    instrument.setSampleRate(static_cast<float>(sampleRate));
}

void COSP::releaseResources()
{
}

void COSP::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const bool offline = isNonRealtime();
    instrument.setNonRealtime(offline);
    auto* editor = getActiveEditor();

    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3 || metadata.numBytes < 1)
            continue;

        const auto* bytes = metadata.data;
        if (!offline && editor != nullptr && editor->isVisible())
        {
            const auto message = metadata.getMessage();
            if (isShownOnEditor(message))
                notifyEditor(editor, message, metadata.samplePosition);
        }

        const int status = bytes[0];
        const int data1 = metadata.numBytes > 1 ? bytes[1] : 0;
        const int data2 = metadata.numBytes > 2 ? bytes[2] : 0;
        instrument.pushMidiEvent(status & 0xF0, status & 0x0F, data1, data2, metadata.samplePosition);
    }
    midi.clear();

    passHostTempo();

    buffer.setNotClear();
    instrument.render(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

    if (!offline)
        feedMeters(buffer);
}

void COSP::notifyEditor(juce::AudioProcessorEditor* editor, const juce::MidiMessage& message, int samplePosition)
{
    auto* gui = dynamic_cast<COSPGUI*>(editor);
    if (gui == nullptr)
        return;

    juce::MidiMessage stamped(message);
    stamped.setTimeStamp(samplePosition);
    if (auto* keyboardState = gui->getKeyboardState())
        keyboardState->processNextMidiEvent(stamped);
    gui->postMessage(new CNoteButtonMessage(stamped));
}

void COSP::passHostTempo()
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (!position.hasValue())
        return;

    // A host that reports no tempo leaves the engine's tempo alone rather than
    // setting it to zero; a missing time signature keeps the current beat unit.
    const auto bpm = position->getBpm();
    if (!bpm.hasValue() || *bpm <= 0.0)
        return;
    const auto signature = position->getTimeSignature();
    const int beatUnit = signature.hasValue() ? signature->denominator : instrument.beatUnit();
    instrument.setTempo(static_cast<float>(*bpm), beatUnit);
}

void COSP::feedMeters(const juce::AudioBuffer<float>& buffer) noexcept
{
    float largestLeft = 0.0f;
    float largestRight = 0.0f;
    const int channels = juce::jmin(buffer.getNumChannels(), numMeters - 2);
    for (int c = 0; c < channels; ++c)
    {
        const float peak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude(c, 0, buffer.getNumSamples());
        auto& held = meterPeaks[static_cast<std::size_t>(c)];
        if (peak > held.load(std::memory_order_relaxed))
            held.store(peak, std::memory_order_relaxed);
        float& largest = (c % 2 == 0) ? largestLeft : largestRight;
        largest = juce::jmax(largest, peak);
    }

    auto raise = [](std::atomic<float>& held, float peak) {
        if (peak > held.load(std::memory_order_relaxed))
            held.store(peak, std::memory_order_relaxed);
    };
    raise(meterPeaks[32], largestLeft);
    raise(meterPeaks[33], largestRight);
}

float COSP::meterLevel(int index) const noexcept
{
    if (index < 0 || index >= numMeters)
        return 0.0f;
    return meterPeaks[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void COSP::clearMeters() noexcept
{
    for (auto& peak : meterPeaks)
        peak.store(0.0f, std::memory_order_relaxed);
}

double COSP::getTailLengthSeconds() const
{
    // Delay and reverb ring on after the last note; a host stops a bounce or freeze after this.
    return instrument.effectChain().tailLengthSeconds();
}

bool COSP::acceptsMidi() const
{
    return true;
}

bool COSP::producesMidi() const
{
    return false;
}

void COSP::reset()
{
    if (!instrument.isBusy())
        instrument.releaseActiveVoices();
}

juce::AudioProcessorEditor* COSP::createEditor()
{
    return new COSPGUI(*this);
}

bool COSP::hasEditor() const
{
    return true;
}

int COSP::getNumPrograms()
{
    return instrumentFiles.size();
}

int COSP::getCurrentProgram()
{
    const int index = instrumentFiles.indexOf(loadedInstrumentPath, false);
    return index < 0 ? 0 : index;
}

void COSP::setCurrentProgram(int index)
{
    if (juce::isPositiveAndBelow(index, instrumentFiles.size()))
        loadInstrument(index, {}, {}, false);
}

const juce::String COSP::getProgramName(int index)
{
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return instrumentNames[instrumentFiles[index]];
}

void COSP::changeProgramName(int, const juce::String&)
{
}

void COSP::getStateInformation(juce::MemoryBlock& destData)
{
    // Path of the loaded instrument (at most 4096 bytes with its NUL), the settings
    // record, the group count, the selected group and every group record.
    constexpr int maximumPathBytes = 4096;
    const juce::String path = loadedInstrumentPath.isEmpty() ? juce::String() : juce::File(loadedInstrumentPath).getFullPathName();
    char pathBytes[maximumPathBytes] = {};
    path.copyToUTF8(pathBytes, maximumPathBytes);
    destData.append(pathBytes, std::strlen(pathBytes) + 1);

    destData.append(&instrument.settings, sizeof(InstrumentSettings));

    const int32_t groupCount = instrument.groupCount();
    const int32_t selectedIndex = instrument.selectedGroupIndex();
    destData.append(&groupCount, sizeof groupCount);
    destData.append(&selectedIndex, sizeof selectedIndex);
    for (int i = 0; i < groupCount; ++i)
        destData.append(&instrument.group(i)->record, sizeof(GroupRecord));
}

void COSP::setStateInformation(const void* data, int sizeInBytes)
{
    // The chunk is the loaded instrument's path with its NUL, then the state block.
    // A chunk without a NUL has no path that ends inside it: it is ignored, as is one
    // saved while nothing was loaded.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto* bytes = static_cast<const char*>(data);
    const auto* end = bytes + sizeInBytes;
    const auto* nul = std::find(bytes, end, '\0');
    if (nul == end || nul == bytes)
        return;

    const auto path = juce::String::fromUTF8(bytes, static_cast<int>(nul - bytes));
    const juce::MemoryBlock block(nul + 1, static_cast<std::size_t>(end - (nul + 1)));
    loadInstrument(-1, path, block, true);
}

void COSP::loadInstrument(int index, const juce::String& requestedPath, const juce::MemoryBlock& stateBlock, bool applyState)
{
    juce::String path = requestedPath;
    if (!juce::isPositiveAndBelow(index, instrumentFiles.size()) || path.isNotEmpty())
    {
        const int found = instrumentFiles.indexOf(path, true);
        if (found >= 0)
            index = found;
    }
    else
        path = instrumentFiles[index];

    if (path.isNotEmpty() && path != requestedInstrumentPath)
    {
        loadPending = true;
        requestedInstrumentPath = path;
        // The header's colour is for the window's loading overlay; without a window
        // the file is not touched here (this may be a host's audio thread).
        if (getActiveEditor() != nullptr)
        {
            std::string headerText;
            prepareEditorForLoad(juce::Colour(readInstrumentHeader(path.toStdString(), false, headerText)));
        }
        const int request = ++latestLoadRequest;
        loaderPool.removeAllJobs(false, 1000);
        loaderPool.addJob(std::function<void()>([this, path, index, stateBlock, request] { loadJob(path, index, stateBlock, request); }));
    }
    else if (applyState && stateBlock.getSize() > 0)
    {
        loaderPool.addJob(std::function<void()>([this, stateBlock] { applySavedState(stateBlock); }));
    }
}

void COSP::waitForLoaderIdle()
{
    // The loader may need the message thread meanwhile (missing samples), so keep
    // the message loop turning while waiting on it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    loaderPool.addJob(std::function<void()>([done] { done->store(true); }));
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    while (!done->load())
    {
        if (messages != nullptr && messages->isThisTheMessageThread())
            messages->runDispatchLoopUntil(5);
        else
            juce::Thread::sleep(5);
    }
}

void COSP::loadJob(const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int request)
{
    suspendProcessing(true);
    instrument.setBusy(true);
    const bool succeeded = instrument.readInstrument(path.toStdString());
    instrument.setBusy(false);
    suspendProcessing(false);
    lastLoadSucceeded = succeeded;

    if (succeeded)
    {
        loadedInstrumentPath = path;
        currentInstrumentIndex = index;
        applySavedState(stateBlock);
    }
    // A newer request still queued keeps the load pending.
    if (request == latestLoadRequest.load())
        loadPending = false;

    juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this), succeeded] {
        if (auto* processor = safeThis.get())
            processor->loadFinished(succeeded);
    });
}

void COSP::prepareEditorForLoad(juce::Colour theme)
{
    // Hosts change programs and restore chunks from threads of their own; the
    // editor is only ever touched on the message thread.
    auto prepare = [safeThis = juce::WeakReference<COSP>(this), theme]
    {
        auto* processor = safeThis.get();
        auto* gui = processor != nullptr ? dynamic_cast<COSPGUI*>(processor->getActiveEditor()) : nullptr;
        if (gui == nullptr)
            return;
        gui->getLoadingOverlay().setThemeColour(theme);
        gui->getLoadingOverlay().repaint();
        gui->restartLoadingTimer();
    };
    if (juce::MessageManager::existsAndIsCurrentThread())
        prepare();
    else
        juce::MessageManager::callAsync(prepare);
}

void COSP::loadFinished(bool succeeded)
{
    if (auto* gui = dynamic_cast<COSPGUI*>(getActiveEditor()))
    {
        gui->hideLoadingOverlay();
        if (succeeded)
            gui->instrumentLoaded();
        else if (reportsLoadFailures && platform::hasDesktop())
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, pluginName,
                                                   "Unable to load this instrument: " + requestedInstrumentPath, "OK");
    }
    if (succeeded)
        updateHostDisplay(ChangeDetails().withLatencyChanged(true).withParameterInfoChanged(true).withProgramChanged(true));
}

void COSP::applySavedState(const juce::MemoryBlock& stateBlock)
{
    constexpr std::size_t groupsAt = sizeof(InstrumentSettings) + 8;
    if (stateBlock.getSize() == 0)
        return;
    // A block too short for the settings record applies nothing at all.
    if (stateBlock.getSize() < sizeof(InstrumentSettings))
        return;

    // The audio thread walks the active group list and reads the records: it waits
    // while they are replaced.
    const juce::ScopedLock audioStopped(getCallbackLock());

    // Bytes 32..191 of the settings, except controller 91 level, the reserved word,
    // the panel colour and output clipping, which stay as the instrument defines them.
    const auto* saved = static_cast<const unsigned char*>(stateBlock.getData());
    auto* current = reinterpret_cast<unsigned char*>(&instrument.settings);
    for (std::size_t offset = 32; offset < 192; offset += 4)
    {
        if (offset == 76 || offset == 88 || offset == 100 || offset == 104)
            continue;
        int32_t word;
        std::memcpy(&word, saved + offset, 4);
        storeField(*reinterpret_cast<int32_t*>(current + offset), word);
    }
    instrument.applySettings();

    if (stateBlock.getSize() < groupsAt)
        return;
    int32_t groupCount = 0, selectedIndex = -1;
    std::memcpy(&groupCount, saved + sizeof(InstrumentSettings), 4);
    std::memcpy(&selectedIndex, saved + sizeof(InstrumentSettings) + 4, 4);
    // Group records only come back whole, for the same number of groups.
    if (groupCount != instrument.groupCount()
        || stateBlock.getSize() < groupsAt + static_cast<std::size_t>(groupCount) * sizeof(GroupRecord))
        return;

    for (MGroup* active : std::vector<MGroup*>(instrument.activeGroupList()))
        storeField(active->record.active, 0);
    instrument.deactivateAllGroups();
    for (int i = 0; i < groupCount; ++i)
    {
        MGroup* group = instrument.group(i);
        std::memcpy(&group->record, saved + groupsAt + static_cast<std::size_t>(i) * sizeof(GroupRecord), sizeof(GroupRecord));
        group->updateZones();
        if (group->record.active != 0)
        {
            group->record.active = 0;
            instrument.activateGroup(group);
        }
    }
    instrument.selectGroup(juce::isPositiveAndBelow(selectedIndex, groupCount) ? selectedIndex : -1);
}

bool COSP::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int COSP::getNumRows()
{
    return instrumentFiles.size();
}

void COSP::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll(juce::Colour(0xff3875d7));
    else
        g.fillAll(rowNumber % 2 == 0 ? juce::Colour(0xffffffff) : juce::Colour(0xffedf3fe));
    g.setColour(rowIsSelected ? juce::Colour(0xffffffff) : juce::Colour(0xff000000));
    g.drawText(getProgramName(rowNumber), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void COSP::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    loadInstrument(row, {}, {}, false);
}

void COSP::scanInstrumentFolders(const juce::String& searchPath)
{
    instrumentFiles.clear();
    instrumentNames.clear();
    currentInstrumentIndex = -1;
    instrumentFolders = searchPath;

    const juce::FileSearchPath folders(searchPath);
    for (int i = 0; i < folders.getNumPaths(); ++i)
        for (const auto& file : BoundedFileSearch::find(folders[i], "*.ose", libraryLimits))
            instrumentFiles.add(file.getFullPathName());
    instrumentFiles.sort(true);

    for (int i = 0; i < instrumentFiles.size();)
    {
        const std::string path = instrumentFiles[i].toStdString();
        std::string vendor;
        readInstrumentHeader(path, true, vendor);
        vendorName = juce::String::fromUTF8(vendor.c_str());
        if (vendor.empty())
        {
            instrumentFiles.remove(i);
            continue;
        }
        std::string name;
        readInstrumentHeader(path, false, name);
        instrumentNames.set(instrumentFiles[i], juce::String::fromUTF8(name.c_str()));
        ++i;
    }

    if (instrumentFiles.isEmpty())
        return;
    loadInstrument(0, {}, {}, false);
    settings->setValue(instrumentFolderKey, searchPath);
    settings->saveIfNeeded();
}

juce::String COSP::resolveMissingSample(const juce::String& samplePath)
{
    // The sample's own name, whichever separators its path was written with.
    const juce::String fileName = samplePath.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    if (fileName.isEmpty())
        return {};

    juce::Array<juce::File> places;
    const juce::File instrumentFolder = juce::File::createFileWithoutCheckingPath(requestedInstrumentPath).getParentDirectory();
    if (requestedInstrumentPath.isNotEmpty())
        places.add(instrumentFolder);
    const juce::String missing = settings->getValue(missingFolderKey);
    if (juce::File::isAbsolutePath(missing))
        places.add(juce::File(missing));
    for (const auto& folder : places)
        if (const auto hit = BoundedFileSearch::findFirst(folder, fileName, missingSampleLimits); hit != juce::File())
            return hit.getFullPathName();

    if (!platform::hasDesktop())
        return {};
    juce::FileChooser chooser("Locate Sample Folder for " + fileName,
                              juce::File::isAbsolutePath(missing) ? juce::File(missing) : instrumentFolder, {});
    if (!chooser.browseForDirectory())
        return {};
    const juce::File picked = chooser.getResult();
    settings->setValue(missingFolderKey, picked.getFullPathName());
    const auto hit = BoundedFileSearch::findFirst(picked, fileName, missingSampleLimits);
    return hit == juce::File() ? juce::String() : hit.getFullPathName();
}

juce::String COSP::instrumentInfoText() const
{
    return "Vendor: " + (loadedInstrumentPath.isNotEmpty() ? vendorName : juce::String("No instrument loaded"))
         + "\nEngine Version: 2.90\nPlayer Version: 2.90";
}

void COSP::showInstrumentInfo()
{
    const auto background = juce::Colour(loadField(instrument.settings.colour)).withAlpha(1.0f);
    juce::AlertWindow window(pluginName, instrumentInfoText(), juce::MessageBoxIconType::NoIcon);
    window.setColour(juce::AlertWindow::backgroundColourId, background);
    window.setColour(juce::AlertWindow::textColourId, background.contrasting(1.0f));
    window.addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::returnKey));
    window.runModalLoop();
}

void COSP::notifyEditorOfChange() noexcept
{
    // Without a window there is nothing to post (and nothing to allocate on the audio thread).
    if (getActiveEditor() != nullptr)
        editorRefresh.triggerAsyncUpdate();
}

void COSP::EditorRefresh::handleAsyncUpdate()
{
    if (auto* gui = dynamic_cast<COSPGUI*>(processor.getActiveEditor()))
        gui->handleAsyncUpdate();
}

bool COSP::loadProgress(float fractionDone, const std::string&, const std::string&)
{
    // Only posts: the loader never waits for the message thread here. A load is
    // never abandoned on the processor's account.
    if (getActiveEditor() != nullptr)
        juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this), fractionDone]
        {
            if (auto* processor = safeThis.get())
                if (auto* gui = dynamic_cast<COSPGUI*>(processor->getActiveEditor()))
                    gui->getLoadingOverlay().progress = fractionDone;
        });
    return true;
}

void COSP::activeGroupsChanged()
{
    notifyEditorOfChange();
}

void COSP::locateMissingSample(const std::string& samplePath, char* answer, int answerSize)
{
    locateRequestPath = juce::String::fromUTF8(samplePath.c_str());
    auto resolve = [this] { locateRequestPath = resolveMissingSample(locateRequestPath); };
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        resolve();
    else
        messageManager->callFunctionOnMessageThread(
            [](void* job) -> void* {
                (*static_cast<decltype(resolve)*>(job))();
                return nullptr;
            },
            &resolve);

    // A path that does not fit the engine's answer is refused: the zone stays missing
    // rather than open a truncated path.
    const auto* utf8 = locateRequestPath.toRawUTF8();
    const auto bytes = std::strlen(utf8);
    if (answer == nullptr || answerSize <= 0 || bytes >= static_cast<std::size_t>(answerSize))
        return;
    std::memcpy(answer, utf8, bytes + 1);
}

void COSP::settingsChanged()
{
    notifyEditorOfChange();
}
