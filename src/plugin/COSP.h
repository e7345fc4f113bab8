#pragma once

#include "editor/CLookAndFeel.h"
#include "engine/MInstrument.h"
#include "engine/OSEDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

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

    COSP();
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

    // Rebuilds the library from every "*.ose" file below the folders of searchPath
    // (";"-separated) and starts loading the first one.
    void scanInstrumentFolders(const juce::String& searchPath);
    // Finds a missing sample file below the instrument's folder and the remembered
    // missing-sample folder, then, with a desktop, asks the user for a folder.
    // Message thread; empty when not found.
    juce::String resolveMissingSample(const juce::String& samplePath);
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
    void loadInstrument(int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool applyState);
    bool isLoadPending() const noexcept { return loadPending.load(); }
    bool didLastLoadSucceed() const noexcept { return lastLoadSucceeded.load(); }
    const juce::String& getRequestedInstrumentPath() const noexcept { return requestedInstrumentPath; }
    // Blocks until every queued load and restore job has run (command-line tools).
    void waitForLoaderIdle();
    // Restores instrument-wide settings and, when the group count matches, the group
    // records and selection from a saved state block (loader thread).
    void applySavedState(const juce::MemoryBlock& stateBlock);

    // Any thread: the open window refreshes its controls from the engine, once for
    // any number of calls, on the message thread. The window itself is only ever
    // touched there, so this is safe while a host closes it.
    void notifyEditorOfChange() noexcept;

    // Peak-hold level of output channel 0..31, or of the largest left (32) and right (33)
    // channel; 0 for any other index.
    float meterLevel(int index) const noexcept;
    // The editor's meter refresh takes the peaks and starts them again from zero.
    void clearMeters() noexcept;

    MInstrument instrument;
    juce::String pluginName;
    juce::String vendorName;
    juce::String instrumentFolders;
    juce::String loadedInstrumentPath;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    int currentInstrumentIndex = -1;
    // A failed load is reported in a message box over the open editor; tools that
    // draw the editor without anyone to close the box turn it off.
    bool reportsLoadFailures = true;

    juce::PropertiesFile& getSettings() noexcept { return *settings; }
    // Command-line tools play instruments without becoming the user's plug-in:
    // what they change (the library folder, say) is never written to the file.
    void keepSettingsUnsaved();

private:
    static BusesProperties makeBuses();
    static juce::String defaultInstrumentFolder();
    void feedMeters(const juce::AudioBuffer<float>& buffer) noexcept;
    void notifyEditor(juce::AudioProcessorEditor* editor, const juce::MidiMessage& message, int samplePosition);
    void passHostTempo();

    void loadJob(const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int request);
    juce::String locateRequestPath;
    // Colours the editor's loading overlay for a load that starts and restarts its
    // one-second timer, so that only a slow load shows the overlay.
    void prepareEditorForLoad(juce::Colour theme);
    void loadFinished(bool succeeded);

    std::unique_ptr<juce::PropertiesFile> settings;
    CLookAndFeel lookAndFeel;
    juce::String requestedInstrumentPath;
    std::atomic<bool> loadPending { false };
    // Numbers each queued load, so that only the latest one clears loadPending.
    std::atomic<int> latestLoadRequest { 0 };
    std::atomic<bool> lastLoadSucceeded { true };
    std::array<std::atomic<float>, numMeters> meterPeaks {};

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
