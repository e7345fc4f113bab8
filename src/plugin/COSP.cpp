#include "COSP.h"
#include "plugin/ParameterIds.h"
#include "plugin/FileText.h"

#include "PluginIdentity.h"
#include "editor/COSPGUI.h"
#include "engine/ControlTable.h"
#include "engine/MidiStatus.h"
#include "engine/MInstrumentReader.h"
#include "engine/SoundFontFile.h"
#include "import/ImportCache.h"
#include "import/InstrumentAddress.h"
#include "resources/DefaultLayout.h"
#include "plugin/ParameterTree.h"

#include "BoundedFileSearch.h"
#include "StateChunk.h"

#include "Desktop.h"
#include "ModulePath.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <vector>

namespace
{
constexpr const char* instrumentFolderKey = "1264070967.instruments";
// The folder below ~/.config for the settings and below ~/.cache for imported instruments.
constexpr const char* userFolderName = "Orlin Sampler Player";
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
    options.folderName = juce::String(".config/") + userFolderName;
#else
    options.folderName = userFolderName;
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

bool isShownOnEditor(juce::uint8 status)
{
    const int type = MidiStatus::typeOf(status);
    return type == MidiStatus::noteOff || type == MidiStatus::noteOn || type == MidiStatus::controller
           || type == MidiStatus::pitchBend;
}
} // namespace

COSP::BusesProperties COSP::makeBuses()
{
    BusesProperties buses;
    for (int bus = 1; bus <= numOutputBuses; ++bus)
        buses = buses.withOutput("Output " + juce::String(bus), juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::File COSP::instrumentFolderFor(const juce::File& module)
{
    // KX-17.vst3/Contents/x86_64-linux/KX-17.so and KX-17.lv2/libKX-17.so: hosts own
    // what is inside a bundle, and an update replaces the whole bundle.
    auto owner = module;
    for (auto folder = module.getParentDirectory(); folder != folder.getParentDirectory(); folder = folder.getParentDirectory())
        if (folder.hasFileExtension(".vst3") || folder.hasFileExtension(".lv2"))
        {
            owner = folder;
            break;
        }
    return owner.getParentDirectory().getChildFile(owner.getFileNameWithoutExtension() + ".instruments");
}

juce::String COSP::defaultInstrumentFolder()
{
    const juce::File module(juce::String::fromUTF8(platform::currentModulePath().c_str()));
    if (module.getFullPathName().isEmpty())
        return {};
    return instrumentFolderFor(module).getFullPathName();
}

COSP::COSP(Role r)
    : juce::AudioProcessor(makeBuses()), processorRole(r)
{
    // A tool may read where the user keeps things, but never writes the file.
    auto options = settingsOptions();
    options.doNotSave = processorRole == Role::tool;
    settingsFile = std::make_unique<juce::PropertiesFile>(options);

    for (auto& peak : meterPeaks)
        peak.store(0.0f, std::memory_order_relaxed);

    // Denormals would cost the engine dearly; the host's threads get the same per block.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    importCacheFolder = processorRole == Role::tool
                            ? kx17::ImportCache::uniqueChild(juce::File::getSpecialLocation(juce::File::tempDirectory), "kx17-imported")
                            : kx17::ImportCache::userCacheFolder().getChildFile(userFolderName).getChildFile("Imported");
    instrumentFolders = defaultInstrumentFolder();
    const auto stored = settingsFile->getValue(instrumentFolderKey);
    if (stored.isNotEmpty() && juce::File::createFileWithoutCheckingPath(stored).exists())
        instrumentFolders = stored;

    pluginName = PluginIdentity::name;
    vendorName = PluginIdentity::vendor;

    // Nothing of the desktop is created here: a host may open instances that never
    // show a window (a scan), and the desktop starts helpers of its own. The
    // look-and-feel is installed when the first window opens.
    instrument.setDelegate(this);
    if (processorRole == Role::plugin)
        scanInstrumentFolders(instrumentFolders);

    addAutomationParameters(*this);
}

COSP::~COSP()
{
    // The load gives up at its next step and an open missing-sample question is
    // withdrawn, so closing never waits on the user or on a long load.
    closing = true;
    withdrawQuestion();
    loaderPool.removeAllJobs(true, 5000);

    if (settingsFile != nullptr)
        settingsFile->saveIfNeeded();
    settingsFile.reset();

    instrument.setDelegate(nullptr);
    // A tool's imports are its own; open sample files stay readable until the zones go.
    if (processorRole == Role::tool)
        importCacheFolder.deleteRecursively();
    if (lookAndFeelInstalled && &juce::Desktop::getInstance().getDefaultLookAndFeel() == &lookAndFeel)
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
    const bool showOnEditor = !offline && editorVisible.load(std::memory_order_relaxed);

    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3 || metadata.numBytes < 1)
            continue;

        // A data byte where the status belongs is no message; the engine would take
        // it for one of the window's commands (MEngineCommand.h).
        const auto* bytes = metadata.data;
        if (!MidiStatus::isStatusByte(bytes[0]))
            continue;
        if (showOnEditor && isShownOnEditor(bytes[0]))
            shownMidi.push(bytes, metadata.numBytes);

        const int status = bytes[0];
        const int data1 = metadata.numBytes > 1 ? bytes[1] : 0;
        const int data2 = metadata.numBytes > 2 ? bytes[2] : 0;
        instrument.pushMidiEvent(MidiStatus::typeOf(status), MidiStatus::channelOf(status), data1, data2, metadata.samplePosition);
    }
    midi.clear();

    passHostTempo();

    buffer.setNotClear();
    instrument.render(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

    if (!offline)
        feedMeters(buffer);
}

void COSP::passHostTempo()
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();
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
    // The window, its menus and dialogs take this look; the desktop exists from now on anyway.
    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    lookAndFeelInstalled = true;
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
    const juce::ScopedLock lock(requestLock);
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
    // Never reads what the loader is rebuilding, and never waits for it: while a load
    // is on its way (or after a restore that failed) the stand-in chunk is returned
    // as it is.
    {
        const juce::ScopedLock lock(standInLock);
        if (loadPending.load() || standInAfterFailure)
        {
            destData.append(standInState.getData(), standInState.getSize());
            return;
        }
    }
    juce::MemoryBlock state;
    if (std::unique_lock<std::mutex> model(modelLock, std::try_to_lock); model.owns_lock())
        state = currentState();
    else
    {
        const juce::ScopedLock lock(standInLock);
        state = standInState;
    }
    // A restore of the loaded instrument still waiting for the loader is saved as it will land.
    heldRestore.writeIntoChunk(state);
    destData.append(state.getData(), state.getSize());
}

juce::MemoryBlock COSP::currentState() const
{
    // Path of the loaded instrument (at most 4096 bytes with its NUL), the settings
    // record, the group count, the selected group and every group record.
    juce::String loaded;
    {
        const juce::ScopedLock lock(requestLock);
        loaded = loadedInstrumentPath;
    }
    juce::MemoryBlock state;
    const juce::String path = loaded.isEmpty() ? juce::String() : juce::File(loaded).getFullPathName();
    char pathBytes[StateChunk::maximumPathBytes] = {};
    path.copyToUTF8(pathBytes, StateChunk::maximumPathBytes);
    state.append(pathBytes, std::strlen(pathBytes) + 1);

    StateChunk::appendRecord(state, instrument.settings);
    const int32_t groupCount = instrument.groupCount();
    const int32_t selectedIndex = instrument.selectedGroupIndex();
    state.append(&groupCount, sizeof groupCount);
    state.append(&selectedIndex, sizeof selectedIndex);
    for (int i = 0; i < groupCount; ++i)
        StateChunk::appendRecord(state, instrument.group(i)->record);
    return state;
}

juce::MemoryBlock COSP::makeChunk(const juce::String& path, const juce::MemoryBlock& stateBlock)
{
    juce::MemoryBlock chunk;
    const auto* utf8 = path.toRawUTF8();
    chunk.append(utf8, std::strlen(utf8) + 1);
    chunk.append(stateBlock.getData(), stateBlock.getSize());
    return chunk;
}

void COSP::setStandInState(const juce::MemoryBlock& chunk, bool keepAfterLoads)
{
    const juce::ScopedLock lock(standInLock);
    standInState = chunk;
    standInAfterFailure = keepAfterLoads;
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
    if (nul == end || nul == bytes || nul - bytes >= StateChunk::maximumPathBytes)
        return;
    // A path that is not UTF-8 text is not one this plug-in saved (the framework's
    // strings read past the end of such bytes).
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(nul - bytes)))
        return;

    const auto path = juce::String::fromUTF8(bytes, static_cast<int>(nul - bytes));
    const juce::MemoryBlock block(nul + 1, static_cast<std::size_t>(end - (nul + 1)));
    loadInstrument(-1, path, block, true);
    // The restore is what the parameters show from here on, applied or held.
    tellLv2HostTheValues();
}

juce::String COSP::requestedInstrumentPath() const
{
    const juce::ScopedLock lock(requestLock);
    return lastRequestedPath;
}

void COSP::loadInstrument(int index, const juce::String& requestedPath, const juce::MemoryBlock& stateBlock, bool applyState,
                          LoadOrigin origin)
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

    // Asked before the request lock: the window asks for loads while the framework
    // holds its editor lock, which must never be taken inside the request lock.
    const bool windowOpen = getActiveEditor() != nullptr;
    if (applyState && restoreAtOnce(path, stateBlock))
        return;
    const juce::ScopedLock lock(requestLock);
    if (path.isNotEmpty() && path != lastRequestedPath)
    {
        // Until the load is done a save returns what it will bring: the restored chunk,
        // or for a program change the state as it was before.
        if (applyState)
            setStandInState(makeChunk(path, stateBlock), false);
        else if (std::unique_lock<std::mutex> model(modelLock, std::try_to_lock); model.owns_lock() && !loadPending.load())
        {
            const juce::ScopedLock standIn(standInLock);
            if (!standInAfterFailure)
                standInState = currentState();
        }
        loadPending = true;
        lastRequestedPath = path;
        // The header's colour is for the window's loading overlay; without a window
        // the file is not touched here (this may be a host's audio thread).
        if (windowOpen)
        {
            std::string headerText;
            prepareEditorForLoad(juce::Colour(readInstrumentHeader(path.toStdString(), false, headerText)));
        }
        const int request = ++latestLoadRequest;
        // Until the load ends the parameters show what the restore brings; another
        // instrument without a restore brings its own.
        int ticket = RestoredValues::noTicket;
        if (applyState)
            ticket = heldRestore.hold(stateBlock, instrument.settings);
        else
            heldRestore.releaseAll();
        // Requests still waiting are replaced; a running load is not waited for, but
        // a question it asks is withdrawn: the newer request is what counts now.
        loaderPool.removeAllJobs(false, 0);
        withdrawQuestion();
        loaderPool.addJob(std::function<void()>([this, path, index, stateBlock, request, applyState, ticket, origin] {
            loadJob(path, index, stateBlock, request, applyState, ticket, origin);
        }));
    }
    else if (!applyState && path.isNotEmpty() && origin == LoadOrigin::window)
    {
        // The user choosing the instrument that is there makes it the one a save
        // names, even after a project's instrument could not be loaded. (A window
        // opening asks for it too; that is nobody's choice.)
        const juce::ScopedLock standIn(standInLock);
        standInAfterFailure = false;
    }
    else if (applyState && stateBlock.getSize() > 0)
    {
        if (loadPending.load())
            setStandInState(makeChunk(path, stateBlock), false);
        const int ticket = heldRestore.hold(stateBlock, instrument.settings);
        loaderPool.addJob(std::function<void()>([this, path, stateBlock, ticket] { restoreJob(path, stateBlock, ticket); }));
    }
}

juce::Result COSP::lastLoadResult() const
{
    const juce::ScopedLock lock(requestLock);
    return latestLoadResult;
}

void COSP::waitForLoaderIdle()
{
    auto done = std::make_shared<juce::WaitableEvent>(true);
    loaderPool.addJob(std::function<void()>([done] { done->signal(); }));
    // Only a question to the user needs the message thread while the loader runs:
    // where one can be asked, the message loop keeps turning meanwhile.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread() && canAskUser())
        while (!done->wait(0))
            messages->runDispatchLoopUntil(1);
    else
        done->wait(-1);
}

void COSP::loadJob(const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int request, bool restoring,
                   int restoreTicket, LoadOrigin origin)
{
    if (closing.load())
        return;
    // An SFZ file or a SoundFont preset is imported first, while the instrument
    // that is there still plays.
    juce::String instrumentFile = path;
    userLoadRunning = origin == LoadOrigin::window;
    kx17::ImportLease lease;
    const auto imported = importInstrument(path, instrumentFile, lease);
    userLoadRunning = false;
    auto read = juce::Result::ok();
    bool succeeded = false;
    {
        const std::lock_guard<std::mutex> model(modelLock);
        suspendProcessing(true);
        instrument.setBusy(true);
        // The file replaces the settings: what moved since the restore was held goes
        // with the restore.
        heldRestore.keepLiveChanges(restoreTicket, instrument.settings);
        userLoadRunning = origin == LoadOrigin::window;
        read = imported.wasOk() ? instrument.readInstrument(instrumentFile.toStdString()) : imported;
        if (read.wasOk() && closing.load())
            read = juce::Result::fail("the plug-in closed during the load");
        succeeded = read.wasOk();
        userLoadRunning = false;
        instrument.setBusy(false);
        suspendProcessing(false);
        {
            const juce::ScopedLock lock(requestLock);
            latestLoadResult = read;
        }
        lastLoadSucceeded = succeeded;

        if (succeeded)
        {
            // What played before is gone from the engine: its import may go too.
            importLease = std::move(lease);
            {
                const juce::ScopedLock lock(requestLock);
                loadedInstrumentPath = path;
                currentInstrumentIndex = index;
            }
            applyRestore(stateBlock, restoreTicket);
            // Until a newer request is done, a save returns this complete state (a
            // newer restore keeps the chunk it asked for).
            auto loaded = currentState();
            const juce::ScopedLock lock(standInLock);
            standInAfterFailure = false;
            if (request == latestLoadRequest.load())
                standInState = std::move(loaded);
        }
        else
        {
            // The same path may be asked for again; what is loaded is still what was
            // loaded before (an unreadable file leaves the engine as it was).
            const juce::ScopedLock lock(requestLock);
            if (lastRequestedPath == path)
                lastRequestedPath = loadedInstrumentPath;
            // A project whose instrument could not be loaded keeps naming it; the
            // parameters show what the engine still holds.
            if (restoring)
                setStandInState(makeChunk(path, stateBlock), true);
            heldRestore.release(restoreTicket);
        }
        // A newer request still queued keeps the load pending.
        if (request == latestLoadRequest.load())
            loadPending = false;
    }

    // Once the new import is held and the old one let go: a rebuilt source's old
    // import goes now unless another instance still plays it.
    if (succeeded && kx17::InstrumentAddress::parse(path).needsImport())
        kx17::ImportCache(importCacheFolder).prune();

    juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this), succeeded, path, reason = read.getErrorMessage()] {
        if (auto* processor = safeThis.get())
            processor->loadFinished(succeeded, path, reason);
    });
}

juce::Result COSP::importInstrument(const juce::String& path, juce::String& instrumentFile, kx17::ImportLease& lease)
{
    const auto address = kx17::InstrumentAddress::parse(path);
    if (!address.needsImport())
        return juce::Result::ok();
    // The samples an SFZ file names are looked for as an instrument file's are, and
    // the user is asked no more often.
    int locateFailures = 0;
    auto locate = [this, &locateFailures](const juce::File& missing) {
        if (locateFailures >= MInstrumentReader::maximumLocateFailures)
            return juce::File();
        const auto found = resolveMissingSample(missing.getFullPathName());
        locateFailures += found.isEmpty() ? 1 : 0;
        return found.isEmpty() ? juce::File() : juce::File(found);
    };
    kx17::ImportCache::Import made;
    const auto result = kx17::ImportCache(importCacheFolder)
                            .instrumentFor(address, made, [this](float done) { return loadProgress(done, {}, {}); }, locate);
    if (result.wasOk())
    {
        instrumentFile = made.instrument.getFullPathName();
        lease = std::move(made.lease);
    }
    return result;
}

void COSP::restoreJob(const juce::String& path, const juce::MemoryBlock& stateBlock, int restoreTicket)
{
    if (closing.load())
        return;
    {
        const std::lock_guard<std::mutex> model(modelLock);
        juce::String loaded;
        {
            const juce::ScopedLock lock(requestLock);
            loaded = loadedInstrumentPath;
        }
        // Saved settings belong to the instrument they were saved with.
        if (loaded != path)
        {
            setStandInState(makeChunk(path, stateBlock), true);
            heldRestore.release(restoreTicket);
            return;
        }
        {
            const juce::ScopedLock audioStopped(getCallbackLock());
            heldRestore.keepLiveChanges(restoreTicket, instrument.settings);
            applyRestore(stateBlock, restoreTicket);
        }
        setStandInState(currentState(), false);
    }
    // The values the instrument keeps for itself may have moved since the host was told.
    juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this)] {
        if (auto* processor = safeThis.get())
        {
            processor->tellHostParametersChanged();
            processor->tellLv2HostTheValues();
        }
    });
}

bool COSP::restoreAtOnce(const juce::String& path, const juce::MemoryBlock& stateBlock)
{
    // Anything on its way would land after this restore and undo it: then the
    // restore waits its turn, held for the parameters.
    if (stateBlock.getSize() == 0 || heldRestore.isHeld())
        return false;
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || loadPending.load())
        return false;
    {
        const juce::ScopedLock lock(requestLock);
        if (path != loadedInstrumentPath || path != lastRequestedPath)
            return false;
    }
    applySavedState(stateBlock);
    setStandInState(currentState(), false);
    model.unlock();
    juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this)] {
        if (auto* processor = safeThis.get())
            processor->tellHostParametersChanged();
    });
    return true;
}

void COSP::applyRestore(const juce::MemoryBlock& stateBlock, int restoreTicket)
{
    // What the host set while the restore waited is part of it; only then do the
    // parameters go back to reading the engine.
    juce::MemoryBlock withChanges(stateBlock);
    heldRestore.writeInto(restoreTicket, withChanges);
    applySavedState(withChanges);
    heldRestore.release(restoreTicket);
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
        gui->loadingOverlay().setThemeColour(theme);
        gui->loadingOverlay().repaint();
        gui->loadStarted();
    };
    // Posted even from the message thread: the caller holds the request lock, which
    // must never be held while the framework's editor lock is taken; and posted
    // before the load is queued, it runs before the load's end is reported.
    juce::MessageManager::callAsync(prepare);
}

void COSP::loadFinished(bool succeeded, const juce::String& failedPath, const juce::String& reason)
{
    loadFailure = succeeded ? juce::String()
                            : "Unable to load this instrument: " + failedPath + (reason.isEmpty() ? juce::String() : "\n" + reason);
    if (succeeded)
    {
        // Not while a newer load replaces the instrument: its own end comes here too.
        std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
        if (model.owns_lock() && !loadPending.load())
            vendorName = fileText(instrument.vendor);
    }
    if (auto* gui = dynamic_cast<COSPGUI*>(getActiveEditor()))
    {
        gui->loadEnded();
        if (succeeded)
            gui->instrumentLoaded();
        else
            gui->loadFailed(loadFailure);
    }
    if (succeeded)
    {
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true).withProgramChanged(true));
        tellLv2HostTheValues();
    }
}

void COSP::tellHostParametersChanged()
{
    // The host reads every parameter again; the parameters read the engine.
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

void COSP::tellLv2HostTheValues()
{
    // The client sends each noticed value once, beside its next block. A VST3
    // controller copies the values after a restore, and a notice there would be
    // an edit of the user's; VST 2 hosts ask for the values.
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void COSP::applySavedState(const juce::MemoryBlock& stateBlock)
{
    if (stateBlock.getSize() == 0)
        return;
    // A block too short for the settings record applies nothing at all.
    if (stateBlock.getSize() < sizeof(InstrumentSettings))
        return;

    // The audio thread walks the active group list and reads the records: it waits
    // while they are replaced.
    const juce::ScopedLock audioStopped(getCallbackLock());

    // The instrument-wide words the state carries; the rest stays as the instrument
    // defines it. Whatever a damaged chunk holds is brought back within range.
    const auto* saved = static_cast<const unsigned char*>(stateBlock.getData());
    InstrumentSettings restored;
    StateChunk::loadRecord(restored, instrument.settings);
    StateChunk::copyRestoredSettings(restored, saved);
    restored.sanitize();
    StateChunk::storeRecord(instrument.settings, restored);
    instrument.applySettings();

    if (stateBlock.getSize() < StateChunk::groupsOffset)
        return;
    int32_t groupCount = 0, selectedIndex = -1;
    std::memcpy(&groupCount, saved + StateChunk::groupCountOffset, sizeof groupCount);
    std::memcpy(&selectedIndex, saved + StateChunk::selectedGroupOffset, sizeof selectedIndex);
    // Group records only come back whole, for the same number of groups.
    if (groupCount != instrument.groupCount()
        || stateBlock.getSize() < StateChunk::groupsOffset + static_cast<std::size_t>(groupCount) * sizeof(GroupRecord))
        return;

    for (MGroup* active : std::vector<MGroup*>(instrument.activeGroupList()))
        storeField(active->record.active, 0);
    instrument.deactivateAllGroups();
    for (int i = 0; i < groupCount; ++i)
    {
        MGroup* group = instrument.group(i);
        GroupRecord record;
        std::memcpy(&record, saved + StateChunk::groupsOffset + static_cast<std::size_t>(i) * sizeof(GroupRecord), sizeof record);
        record.sanitize();
        StateChunk::storeRecord(group->record, record);
        group->updateZones();
        if (loadField(group->record.active) != 0)
        {
            storeField(group->record.active, 0);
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

void COSP::scanInstrumentFolders(const juce::String& searchPath, LoadOrigin origin)
{
    instrumentFiles.clear();
    instrumentNames.clear();
    currentInstrumentIndex = -1;
    instrumentFolders = searchPath;

    const juce::FileSearchPath folders(searchPath);
    juce::StringArray found;
    for (int i = 0; i < folders.getNumPaths(); ++i)
        for (const auto& file : BoundedFileSearch::find(folders[i], kx17::InstrumentAddress::filePatterns, libraryLimits))
            found.add(file.getFullPathName());
    found.sort(true);
    for (const auto& path : found)
        addLibraryEntries(juce::File(path));

    if (instrumentFiles.isEmpty())
        return;
    loadInstrument(0, {}, {}, false, origin);
    settingsFile->setValue(instrumentFolderKey, searchPath);
    settingsFile->saveIfNeeded();
}

void COSP::addLibraryEntries(const juce::File& file)
{
    const auto path = file.getFullPathName();
    switch (kx17::InstrumentAddress::parse(path).kind())
    {
        case kx17::InstrumentAddress::Kind::instrument:
        {
            // Only files that read as instruments (they name a vendor) are listed.
            std::string vendor, name;
            readInstrumentHeader(path.toStdString(), true, vendor);
            if (vendor.empty())
                return;
            readInstrumentHeader(path.toStdString(), false, name);
            instrumentFiles.add(path);
            instrumentNames.set(path, fileText(name));
            return;
        }
        case kx17::InstrumentAddress::Kind::sfz:
            // Read when it loads: an SFZ file may include others and name thousands of samples.
            instrumentFiles.add(path);
            instrumentNames.set(path, file.getFileNameWithoutExtension());
            return;
        case kx17::InstrumentAddress::Kind::soundFont:
        {
            // Only the preset list is read (the sample data stays on disk); a file that
            // does not read as a SoundFont adds nothing.
            SoundFontFile soundFont;
            if (soundFont.read(file).failed())
                return;
            for (const auto* preset : soundFont.presetsInOrder())
            {
                const auto address = kx17::InstrumentAddress::preset(file, preset->bank, preset->program).toString();
                if (instrumentFiles.contains(address))
                    continue; // a repeated bank and program loads the first anyway
                const auto name = fileText(preset->name).trim();
                instrumentFiles.add(address);
                instrumentNames.set(address, name.isNotEmpty() ? name : juce::String(preset->bank) + ":" + juce::String(preset->program));
            }
            return;
        }
    }
}

juce::String COSP::resolveMissingSample(const juce::String& samplePath)
{
    // The sample's own name, whichever separators its path was written with.
    const juce::String fileName = samplePath.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    if (fileName.isEmpty())
        return {};

    auto limits = missingSampleLimits;
    limits.cancelled = &closing;
    juce::Array<juce::File> places;
    const juce::File instrumentFolder = juce::File::createFileWithoutCheckingPath(requestedInstrumentPath()).getParentDirectory();
    if (juce::File::isAbsolutePath(instrumentFolder.getFullPathName()))
        places.add(instrumentFolder);
    const juce::String missing = settingsFile->getValue(missingFolderKey);
    if (juce::File::isAbsolutePath(missing))
        places.add(juce::File(missing));
    for (const auto& folder : places)
        if (const auto hit = BoundedFileSearch::findFirst(folder, fileName, limits); hit != juce::File())
            return hit.getFullPathName();

    if (!canAskUser())
        return {};
    const juce::File picked = askForSampleFolder(fileName, juce::File::isAbsolutePath(missing) ? juce::File(missing) : instrumentFolder);
    if (picked == juce::File() || closing.load())
        return {};
    settingsFile->setValue(missingFolderKey, picked.getFullPathName());
    const auto hit = BoundedFileSearch::findFirst(picked, fileName, limits);
    return hit == juce::File() ? juce::String() : hit.getFullPathName();
}

bool COSP::canAskUser() const
{
    // Only a plug-in whose window is open asks, and only for a load the user started
    // there; a scan, a tool, a host's restore or a closed window never puts a
    // question on screen.
    return processorRole == Role::plugin && userLoadRunning.load() && !closing.load() && platform::hasDesktop()
           && getActiveEditor() != nullptr;
}

void COSP::withdrawQuestion()
{
    const juce::ScopedLock lock(questionLock);
    if (openQuestion == nullptr)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        openQuestion->chooser.reset();
    openQuestion->withdraw();
}

void COSP::FolderQuestion::answer(const juce::File& picked)
{
    {
        const juce::ScopedLock lock(answerLock);
        if (state == State::open)
        {
            folder = picked;
            state = State::answered;
        }
    }
    done.signal();
}

void COSP::FolderQuestion::withdraw()
{
    {
        const juce::ScopedLock lock(answerLock);
        if (state == State::open)
            state = State::withdrawn;
    }
    done.signal();
}

bool COSP::FolderQuestion::isOpen()
{
    const juce::ScopedLock lock(answerLock);
    return state == State::open;
}

juce::File COSP::FolderQuestion::takeAnswer()
{
    const juce::ScopedLock lock(answerLock);
    if (state == State::open)
        state = State::withdrawn;
    return state == State::answered ? folder : juce::File();
}

juce::File COSP::askForSampleFolder(const juce::String& fileName, const juce::File& startFolder)
{
    auto question = std::make_shared<FolderQuestion>();
    {
        const juce::ScopedLock lock(questionLock);
        openQuestion = question;
    }
    juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this), question, fileName, startFolder] {
        auto* processor = safeThis.get();
        if (processor == nullptr || processor->closing.load() || processor->getActiveEditor() == nullptr || !question->isOpen())
        {
            question->withdraw();
            return;
        }
        // The framework's own chooser: a native one would start a helper program
        // inside the host's process.
        question->chooser = std::make_unique<juce::FileChooser>("Locate Sample Folder for " + fileName, startFolder,
                                                                juce::String(), false);
        question->chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                       [question](const juce::FileChooser& chooser) {
                                           question->answer(chooser.getResult());
                                       });
    });
    // The loader waits for the answer, but gives up the moment the window or the
    // instance closes: the question belongs to the window.
    while (!question->done.wait(50))
        if (closing.load() || getActiveEditor() == nullptr)
            break;
    {
        const juce::ScopedLock lock(questionLock);
        openQuestion.reset();
    }
    // The chooser belongs to the message thread: it goes away there.
    juce::MessageManager::callAsync([question] { question->chooser.reset(); });
    return closing.load() ? juce::File() : question->takeAnswer();
}

bool COSP::readModel(const std::function<void()>& read) const
{
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || instrument.isBusy() || loadPending.load())
        return false;
    read();
    return true;
}

bool COSP::buildInstrumentPlayer(CPlayerGUI& panel)
{
    // The loader rewrites the layout and groups while it loads: the panel reads them
    // only when no load holds them.
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || instrument.isBusy() || loadPending.load())
        return false;
    panel.loadLayout();
    return true;
}

bool COSP::buildStandardPlayer(CPlayerGUI& panel)
{
    // The loader replaces the layout with the instrument: it waits while the panel
    // reads the standard one in its place.
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || instrument.isBusy())
        return false;
    std::string own = std::exchange(instrument.layout, std::string(defaultLayoutText()));
    panel.loadLayout();
    instrument.layout = std::move(own);
    return true;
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

namespace
{
juce::AudioProcessorParameter* parameterWithId(const juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter); hosted != nullptr && hosted->getParameterID() == id)
            return parameter;
    return nullptr;
}
} // namespace

juce::AudioProcessorParameter* COSP::hostParameterForControl(int controlId, int groupIndex) const
{
    // Knobs and faders stand for the parameter of the same code; knobs that send
    // MIDI controllers stand for none. Group knobs act on one group's parameter.
    const auto* row = ControlTable::find(ControlKind::knob, controlId);
    if (row == nullptr || row->host.section == HostSection::none)
        return nullptr;
    if (row->target == ControlTarget::group)
        return groupIndex >= 0 ? parameterWithId(*this, ParameterIds::forGroupSetting(groupIndex, controlId, wrapperType)) : nullptr;
    return parameterWithId(*this, ParameterIds::forSetting(controlId, wrapperType));
}

juce::AudioProcessorParameter* COSP::hostParameterForSwitch(int switchId) const
{
    // Only the effect switches are host parameters.
    const auto* row = ControlTable::find(ControlKind::toggle, switchId);
    if (row == nullptr || row->host.section == HostSection::none)
        return nullptr;
    return parameterWithId(*this, ParameterIds::forSetting(switchId, wrapperType));
}

bool COSP::readGroupSetting(int groupIndex, float GroupRecord::*field, float& value) const
{
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || instrument.isBusy() || !juce::isPositiveAndBelow(groupIndex, instrument.groupCount()))
        return false;
    value = loadField(instrument.group(groupIndex)->record.*field);
    return true;
}

void COSP::writeGroupSetting(int groupIndex, float GroupRecord::*field, float value)
{
    std::unique_lock<std::mutex> model(modelLock, std::try_to_lock);
    if (!model.owns_lock() || instrument.isBusy() || !juce::isPositiveAndBelow(groupIndex, instrument.groupCount()))
        return;
    MGroup* group = instrument.group(groupIndex);
    storeField(group->record.*field, value);
    group->updateZones();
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
    // Only posts: the loader never waits for the message thread here. A closing
    // instance abandons its load.
    if (closing.load())
        return false;
    if (getActiveEditor() != nullptr)
        juce::MessageManager::callAsync([safeThis = juce::WeakReference<COSP>(this), fractionDone]
        {
            if (auto* processor = safeThis.get())
                if (auto* gui = dynamic_cast<COSPGUI*>(processor->getActiveEditor()))
                    gui->loadingOverlay().progress = fractionDone;
        });
    return true;
}

void COSP::activeGroupsChanged()
{
    notifyEditorOfChange();
}

void COSP::locateMissingSample(const std::string& samplePath, char* answer, int answerSize)
{
    // Runs on the loader thread: the searches are bounded and cancelled by closing,
    // and only the question itself goes to the window.
    const auto located = resolveMissingSample(fileText(samplePath));

    // A path that does not fit the engine's answer is refused: the zone stays missing
    // rather than open a truncated path.
    const auto* utf8 = located.toRawUTF8();
    const auto bytes = std::strlen(utf8);
    if (answer == nullptr || answerSize <= 0 || bytes >= static_cast<std::size_t>(answerSize))
        return;
    std::memcpy(answer, utf8, bytes + 1);
}

void COSP::settingsChanged()
{
    notifyEditorOfChange();
}
