#pragma once

#include "editor/CLookAndFeel.h"
#include "engine/MInstrument.h"
#include "engine/OSEDelegate.h"
#include "import/ImportLease.h"
#include "plugin/RestoredValues.h"
#include "plugin/ShownMidiQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <functional>
#include <mutex>
#include <utility>

class CPlayerGUI;

// The plug-in's audio processor: one per plug-in instance a host opens. It owns
// the engine, the settings file, the look-and-feel of its editors and the output
// peak meters, and answers the host's calls through JUCE's VST 2 client.
class COSP : public juce::AudioProcessor,
             public juce::ListBoxModel,
             public OSEDelegate
{
public:
    static constexpr int numOutputBuses = 16;
    static constexpr int numMeters = 34; // one per output channel, then largest left and right

    // A host's plug-in scans the user's library, keeps the user's settings and asks
    // for missing sample folders. The command-line tools play what they are told:
    // they never scan the library, never write the settings file and never ask.
    enum class Role
    {
        plugin,
        tool
    };

    explicit COSP(Role role = Role::plugin);
    ~COSP() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // juce::ListBoxModel: rows over the instrument library
    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;

    // Who asked for a load. Only a load the user started in the window may put the
    // missing-sample question on screen: a host's restore or program change runs
    // unattended, and a question nobody answers would hold up every later request.
    enum class LoadOrigin
    {
        host,
        window
    };

    // Rebuilds the library from every instrument file, SFZ file and SoundFont preset
    // below the folders of searchPath (";"-separated) and starts loading the first.
    // Instrument files by path, ignoring case, a SoundFont's presets by bank and
    // program: the host's program list keeps its order while the folders do.
    void scanInstrumentFolders(const juce::String& searchPath, LoadOrigin origin = LoadOrigin::host);
    // Finds a missing sample file below the instrument's folder and the remembered
    // missing-sample folder, then, for a load started in the window while the window
    // can show the question, asks the user for a folder. Loader thread; empty when
    // not found or when closing.
    juce::String resolveMissingSample(const juce::String& samplePath);
    // Builds the player from the standard layout, the instrument's own staying the
    // instrument's: the window falls back on it when that one does not build or
    // nothing is loaded. Message thread; false while a load holds the instrument.
    bool buildStandardPlayer(CPlayerGUI& panel);
    // Builds the player from the loaded instrument's layout. Message thread; false
    // while a load holds the instrument (its end builds the player again).
    bool buildInstrumentPlayer(CPlayerGUI& panel);
    // Why the last load failed ("Unable to load this instrument: " and its path);
    // empty after a load that succeeded. Message thread.
    const juce::String& lastLoadFailure() const noexcept { return loadFailure; }

    // The text of the instrument information dialog, and the dialog itself.
    juce::String instrumentInfoText() const;
    void showInstrumentInfo();

    // OSEDelegate
    bool loadProgress(float fractionDone, const std::string& groupName, const std::string& sampleName) override;
    void activeGroupsChanged() override;
    void locateMissingSample(const std::string& samplePath, char* answer, int answerSize) override;
    void settingsChanged() override;

    // Loads an instrument on the loader thread: by library index, or by path when
    // the index is not a library position or a path is given. stateBlock (the part
    // of a saved state after the path) is applied after a successful load, or on its
    // own when applyState is set and the instrument is already the requested one.
    void loadInstrument(int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool applyState,
                        LoadOrigin origin = LoadOrigin::host);
    bool isLoadPending() const noexcept { return loadPending.load(); }
    bool didLastLoadSucceed() const noexcept { return lastLoadSucceeded.load(); }
    // Why the last load failed (ok after one that succeeded).
    juce::Result lastLoadResult() const;
    juce::String requestedInstrumentPath() const;
    // Blocks until every queued load and restore job has run (command-line tools).
    void waitForLoaderIdle();
    // Restores instrument-wide settings and, when the group count matches, the group
    // records and selection from a saved state block (loader thread).
    void applySavedState(const juce::MemoryBlock& stateBlock);

    // The host parameter that a window control stands for (knobs and faders by their
    // id, group knobs for one group, effect switches), or null.
    juce::AudioProcessorParameter* hostParameterForControl(int controlId, int groupIndex) const;
    juce::AudioProcessorParameter* hostParameterForSwitch(int switchId) const;
    // A group setting for the host: false while the groups are being replaced or when
    // the instrument has no such group.
    bool readGroupSetting(int groupIndex, float GroupRecord::*field, float& value) const;
    // Stores a group setting from the host unless the groups are being replaced;
    // never waits (it may run on the audio thread).
    void writeGroupSetting(int groupIndex, float GroupRecord::*field, float value);

    // What a restore brings while it waits for a load: the host parameters show it.
    RestoredValues& restoredValues() noexcept { return heldRestore; }

    // The window says whether it is visible; the audio thread reads this rather than
    // the window's own flag, which the message thread changes.
    void setEditorVisible(bool visible) noexcept { editorVisible.store(visible, std::memory_order_relaxed); }

    // Message thread: the window takes the notes, controllers and bends that came in
    // while it was visible, oldest first, to show them.
    template <typename Show>
    void takeShownMidi(Show&& show)
    {
        shownMidi.drain(std::forward<Show>(show));
    }

    // Any thread: the open window refreshes its controls from the engine, once for
    // any number of calls, on the message thread. The window itself is only ever
    // touched there, so this is safe while a host closes it.
    void notifyEditorOfChange() noexcept;

    // Peak-hold level of output channel 0..31, or of the largest left (32) and right (33)
    // channel; 0 for any other index.
    float meterLevel(int index) const noexcept;
    // The editor's meter refresh takes the peaks and starts them again from zero.
    void clearMeters() noexcept;

private:
    // The import the engine plays from, held so that no instance's pruning removes
    // it; declared before the engine, so let go only after the engine is gone. Loader thread.
    kx17::ImportLease importLease;

public:
    MInstrument instrument;
    juce::String pluginName;
    // The loaded instrument's vendor (the plug-in's own before any load). Message thread.
    juce::String vendorName;
    juce::String instrumentFolders;
    juce::String loadedInstrumentPath;
    // What the library lists, as kx17::InstrumentAddress texts, and their names.
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    int currentInstrumentIndex = -1;
    // Where SFZ files and SoundFont presets become instrument files before they load:
    // the user's cache, or for a tool a folder of its own, removed when it closes.
    juce::File importCacheFolder;
    // A failed load or layout is reported in the open window's message box; tools
    // that draw the window without anyone to close the box turn it off.
    bool reportsLoadFailures = true;

    juce::PropertiesFile& settings() noexcept { return *settingsFile; }
    Role role() const noexcept { return processorRole; }
    // Runs read with the instrument's groups and settings held against the loader,
    // unless a load holds them: then read does not run and the answer is false.
    // Never waits, and read must not call back into the model lock.
    bool readModel(const std::function<void()>& read) const;

    // The instrument folder for a plug-in library or program at module: beside it,
    // named after it (KX-17.so looks in KX-17.instruments). A library inside a VST3
    // or LV2 bundle looks beside the bundle, named after the bundle.
    static juce::File instrumentFolderFor(const juce::File& module);

private:
    static BusesProperties makeBuses();
    static juce::String defaultInstrumentFolder();
    void feedMeters(const juce::AudioBuffer<float>& buffer) noexcept;
    void passHostTempo();

    void loadJob(const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int request, bool restoring,
                 int restoreTicket, LoadOrigin origin);
    void restoreJob(const juce::String& path, const juce::MemoryBlock& stateBlock, int restoreTicket);
    // Applies a restore of the instrument that is loaded before returning, when no
    // load or earlier restore is on its way; false when it has to wait its turn.
    bool restoreAtOnce(const juce::String& path, const juce::MemoryBlock& stateBlock);
    // Applies a saved state block with what the host changed since it was held.
    void applyRestore(const juce::MemoryBlock& stateBlock, int restoreTicket);
    // The chunk of what the engine holds now. Only with modelLock held.
    juce::MemoryBlock currentState() const;
    // What a save returns while a load is on its way, or after a restore that failed.
    void setStandInState(const juce::MemoryBlock& chunk, bool keepAfterLoads);
    static juce::MemoryBlock makeChunk(const juce::String& path, const juce::MemoryBlock& stateBlock);
    // Asks the user for a folder through the window, waiting until answered, closing
    // or withdrawn.
    juce::File askForSampleFolder(const juce::String& fileName, const juce::File& startFolder);
    bool canAskUser() const;
    // Answers an open missing-sample question with nothing (any thread).
    void withdrawQuestion();
    // Colours the editor's loading overlay for a load that starts and restarts its
    // one-second timer, so that only a slow load shows the overlay.
    void prepareEditorForLoad(juce::Colour theme);
    void loadFinished(bool succeeded, const juce::String& path, const juce::String& reason);
    // Makes the instrument file an SFZ file or SoundFont preset loads from (loader thread).
    juce::Result importInstrument(const juce::String& path, juce::String& instrumentFile, kx17::ImportLease& lease);
    // Adds the library's entries for one file found in the instrument folders.
    void addLibraryEntries(const juce::File& file);
    void tellHostParametersChanged();
    // An LV2 host keeps a copy of every value and hears of a new one only through
    // the parameter's notice; the other formats' hosts read the values themselves.
    void tellLv2HostTheValues();

    const Role processorRole;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    juce::String loadFailure; // message thread
    CLookAndFeel lookAndFeel;
    bool lookAndFeelInstalled = false;

    // Held by the loader while it replaces the instrument or applies a saved state.
    // Readers on other threads only try it, so a host call never waits for a load.
    mutable std::mutex modelLock;
    // Guards the request paths, which host threads and the loader both touch.
    juce::CriticalSection requestLock;
    juce::String lastRequestedPath;
    // The chunk a save returns while a load is pending, or while standInAfterFailure
    // is set: the state a restore asked for, kept when it could not be loaded so that
    // the project does not lose its instrument.
    juce::CriticalSection standInLock;
    juce::MemoryBlock standInState;
    bool standInAfterFailure = false;

    RestoredValues heldRestore;
    std::atomic<bool> loadPending { false };
    // Numbers each queued load, so that only the latest one clears loadPending.
    std::atomic<int> latestLoadRequest { 0 };
    std::atomic<bool> lastLoadSucceeded { true };
    juce::Result latestLoadResult = juce::Result::ok();  // under requestLock
    // Set when the instance starts closing: the load and its questions give up.
    std::atomic<bool> closing { false };
    // Set by the loader while it runs a load the user started in the window.
    std::atomic<bool> userLoadRunning { false };
    std::array<std::atomic<float>, numMeters> meterPeaks {};
    ShownMidiQueue shownMidi;
    std::atomic<bool> editorVisible { false };

    // A missing-sample question on its way to the window and back.
    // The answer is taken once: a folder picked after the question was withdrawn
    // (the window closed, a newer load came) is dropped.
    struct FolderQuestion
    {
        void answer(const juce::File& picked);
        void withdraw();
        juce::File takeAnswer();
        bool isOpen();

        juce::WaitableEvent done { true };
        std::unique_ptr<juce::FileChooser> chooser; // message thread only

    private:
        enum class State
        {
            open,
            answered,
            withdrawn
        };
        juce::CriticalSection answerLock;
        State state = State::open;
        juce::File folder;
    };
    std::shared_ptr<FolderQuestion> openQuestion;
    juce::CriticalSection questionLock;

    // Hands change notifications from any thread to the window on the message thread.
    class EditorRefresh : public juce::AsyncUpdater
    {
    public:
        explicit EditorRefresh(COSP& p) : processor(p) {}
        void handleAsyncUpdate() override;

    private:
        COSP& processor;
    };
    EditorRefresh editorRefresh { *this };

    // Last members: destroyed first, so no load job or hand-over outlives what it uses.
    juce::ThreadPool loaderPool { 1 };
    JUCE_DECLARE_WEAK_REFERENCEABLE(COSP)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(COSP)
};
