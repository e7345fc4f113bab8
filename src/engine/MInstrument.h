#pragma once

#include "effects/EffectChain.h"
#include "engine/InstrumentSettings.h"
#include "effects/MBiquad.h"
#include "engine/MEventQueue.h"
#include "engine/MGroup.h"
#include "engine/OSEThreadClient.h"
#include "voices/MLFO.h"
#include "voices/VoiceContext.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class MVoice;
class OSEDelegate;

// The instrument engine: one loaded instrument with its settings, groups of zones,
// voices and the state that MIDI dispatch and the render work on. The processor
// owns exactly one.
class MInstrument : public OSEThreadClient
{
public:
    MInstrument();
    ~MInstrument() override;

    MInstrument(const MInstrument&) = delete;
    MInstrument& operator=(const MInstrument&) = delete;

    InstrumentSettings settings;

    // --- Loading (loader thread) -------------------------------------------------
    // Reads an instrument file into this engine, or says why it could not.
    juce::Result readInstrument(const std::string& path);

    void clearInstrument();
    void createDefaultInstrument();
    void resetSettings();
    // Re-derives master gain and pan, the LFO, the master filter and the effects
    // from the settings; tells the delegate. Any thread: what the audio thread runs
    // (LFO, filter, effects) is re-derived there, before its next sample, once it
    // has started playing.
    void applySettings();
    // Starts the master filter and every effect from silence, settings kept, so that
    // nothing of the last instrument or session rings on. Any thread, as applySettings:
    // while blocks run, the audio thread does it before its next one.
    void resetEffects();

    // Replaces the voice pool with voiceCount voices of the kind `streaming` asks for.
    void createVoices();
    // A process-wide ceiling on the voice count and preload that createVoices puts
    // into effect, for programs that load many untrusted instruments (fuzzers). Set
    // once at start-up; by default the ceiling is the settings' own maximum.
    static void limitVoicePool(int32_t maximumVoices, int32_t maximumPreloadFrames) noexcept;
    int voiceCount() const noexcept { return static_cast<int>(voices.size()); }
    MVoice* voice(int index) const noexcept;
    // Silences every voice at once (zones are about to go away).
    void stopAllVoices() noexcept;
    // A zone is being freed: every voice stops, and none keeps it, playing or queued.
    void forgetZone(const MZone* zone) noexcept;

    // --- MIDI (any thread) ---------------------------------------------------------
    // type is status & 0xF0, channel 0..15; position -1 means "at the block start".
    void pushMidiEvent(int type, int channel, int data1, int data2, int position);
    MEventQueue& eventQueue() noexcept { return events; }
    // Queues a zero value for every controller that a reset returns to rest.
    void queueControllerReset();
    // Returns those controllers to rest at once, for a load while the engine is
    // busy: a restore that follows the load is not undone by a reset played later.
    void resetControllers();
    // Re-evaluates every group's trigger for one incoming event.
    void updateGroupTriggers(const MMidiEvent& event);

    // --- Audio thread --------------------------------------------------------------
    // Renders the next block: dispatches the queued events at their samples, mixes
    // every voice into its group's output pair, runs the master filter on pair 0
    // and clips. Every channel is cleared first; nothing else happens while busy.
    void render(float* const* channels, int numChannels, int numSamples);
    // Dispatches the events due at sample i of the block (all of them when last).
    void dispatchEvents(int i, bool last);
    // Renders one sample at a time, each voice through its per-sample path: the
    // reference that the run-based rendering is checked against (tests).
    void setReferenceRendering(bool perSample) noexcept { referenceRendering = perSample; }
    bool isSustainPedalDown() const noexcept { return sustainPedal; }
    // Enter the release phase of every sounding voice (host reset).
    void releaseActiveVoices();

    void setSampleRate(float rate);
    float outputSampleRate() const noexcept { return sampleRate; }
    // Host tempo: stored when the bpm moves by more than 0.1 or the beat unit changes.
    void setTempo(float bpm, int beatUnit);
    float tempo() const noexcept { return tempoBpm; }
    int beatUnit() const noexcept { return tempoBeatUnit; }
    void setPitchWheel(float position);
    float pitchWheel() const noexcept { return pitchWheelPosition; }

    // Worker thread: serve the disk reads of every streaming voice.
    void serviceStreams() override;
    // Offline rendering: a streaming voice waits for a late refill instead of playing
    // what its half still holds.
    void setNonRealtime(bool offline) noexcept { nonRealtime.store(offline, std::memory_order_relaxed); }
    bool isNonRealtime() const noexcept { return nonRealtime.load(std::memory_order_relaxed); }
    // Streaming voices that entered a half before its refill arrived (real time only).
    void countLateRefill() noexcept { lateRefills.fetch_add(1, std::memory_order_relaxed); }
    uint64_t lateRefillCount() const noexcept { return lateRefills.load(std::memory_order_relaxed); }
    // Blocks the last guard silenced for a sample that was not a number or ran away.
    uint64_t runawayBlockCount() const noexcept { return runawayBlocks.load(std::memory_order_relaxed); }

    // Ending a load derives its zones again when the rate changed while it ran.
    void setBusy(bool isBusy) noexcept;
    bool isBusy() const noexcept;
    void setDelegate(OSEDelegate* newDelegate) noexcept { engineDelegate = newDelegate; }
    OSEDelegate* delegate() const noexcept { return engineDelegate; }

    // --- Groups (message and loader threads) ---------------------------------------
    MGroup& createGroup(const std::string& name);
    void activateGroup(MGroup* group);
    void deactivateGroup(MGroup* group);
    void setGroupActive(MGroup* group, bool active);
    void deactivateAllGroups();
    bool isGroupActive(const MGroup* group) const;
    int groupCount() const noexcept { return static_cast<int>(groups.size()); }
    MGroup* group(int index) const noexcept;
    MGroup* selectedGroup() const noexcept { return selected; }
    void selectGroup(int index) noexcept;
    int selectedGroupIndex() const noexcept;
    const std::vector<MGroup*>& activeGroupList() const noexcept { return activeGroups; }

    // --- Instrument texts and picture ----------------------------------------------
    std::string name { "Untitled" };
    std::string vendor { "Quobix" };
    std::string noteText;
    std::string layout;
    std::vector<unsigned char> image;
    // From the last file read: its format version and whether it carries its samples.
    int32_t fileVersion = 0;
    bool embeddedSamples = false;

    // Zones of the last load whose sample could not be opened (they were dropped).
    struct MissingSample
    {
        int groupIndex;
        std::string sampleName;
        std::string path;
    };
    std::vector<MissingSample> missingSamples;

    // --- Values that voices and the editor read -----------------------------------
    int lastNoteKey = 60;
    // Counts started notes (audio thread), ordering notes that start together.
    uint64_t noteSequence = 0;
    float pitchBendRatio = 1.0f;
    float pitchBendTarget = 1.0f;
    bool pitchMoving = false;
    int bendRange = 2;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float masterGain = 1.0f;
    float masterGainTarget = 1.0f;
    float lfoValue = 0.0f;
    float lfoAmount() const noexcept;
    uint8_t controllerValue(int controller) const noexcept { return controllerValues[static_cast<std::size_t>(controller & 127)]; }
    uint8_t program() const noexcept { return currentProgram; }

    MLFO& lfo() noexcept { return globalLfo; }
    const MBiquad& masterFilter(int side) const noexcept { return filters[static_cast<std::size_t>(side & 1)]; }
    EffectChain& effectChain() noexcept { return effects; }
    const EffectChain& effectChain() const noexcept { return effects; }

    // The embedded instrument file that embedded zones read through; closed when the
    // zones are cleared.
    void adoptSharedFile(std::FILE* file) noexcept;

private:
    void closeSharedFile() noexcept;
    // now: the event's sample on the engine's sample clock.
    void dispatchEvent(const MMidiEvent& event, uint64_t now);
    // A command from the window (MEngineCommand.h); one naming no group does nothing.
    void applyCommand(const MMidiEvent& command);
    void noteOn(MGroup& group, const MMidiEvent& event, uint64_t now);
    void startZone(MZone& zone, int key, int velocity, int tag, uint64_t now);
    void choke(int chokeGroup) noexcept;
    MVoice* allocateVoice() noexcept;
    MVoice* findVoiceToRelease(int key, int tag) noexcept;
    void handleController(int controller, int value);
    void setEveryGroupScale(float GroupRecord::*scale, float value);
    void killSoundingVoices() noexcept;
    // All sound off: every voice fades out, queued notes too.
    void stopAllSound() noexcept;
    void applyAudioSettings() noexcept;
    void clearAudioEffects() noexcept;
    // Runs work on what the audio thread owns: at once on that thread or while no block
    // can run, else flags it for the start of the next block.
    void onAudioState(void (MInstrument::*work)() noexcept, std::atomic<bool>& pending);
    void applyLfoTarget() noexcept;
    // The sample at which the next queued event is due (the block's length for none).
    int nextEventSample(int i, int numSamples) const noexcept;
    // The values voices read while events are dispatched: those of the last sample.
    void syncVoiceContext() noexcept;
    // Renders samples [start, start + length) of the block, with no event inside.
    void renderRun(float* const* channels, int numChannels, int start, int length, bool filtered, bool clip) noexcept;

    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    MGroup* selected = nullptr;
    std::vector<std::unique_ptr<MVoice>> voices;
    VoiceContext voiceContext;
    VoiceRun voiceRun;
    bool referenceRendering = false;

    MEventQueue events;
    std::vector<MMidiEvent> pendingEvents;
    std::size_t readIndex = 0;
    // The sample clock: note and key times count whole samples, so how long a key
    // was held never depends on how long the engine has run.
    uint64_t samplesRendered = 0;
    int blockLength = 0;
    bool sustainPedal = false;
    std::array<uint8_t, 128> keyVelocity {};
    std::array<uint64_t, 128> keyTime {};
    std::array<uint8_t, 128> controllerValues {};
    uint8_t currentProgram = 0;

    MLFO globalLfo;
    std::array<MBiquad, 2> filters {};
    EffectChain effects;
    std::FILE* sharedFile = nullptr;

    // Held by the worker for a pass over this engine's voices, and while zones or
    // voices are removed, so a pass never reads through something being deleted.
    std::mutex streamLock;
    std::atomic<bool> nonRealtime { false };
    // The thread that renders (none before the first block), and settings that
    // another thread changed since its last block.
    std::atomic<std::thread::id> renderThread {};
    std::atomic<bool> audioSettingsPending { false };
    std::atomic<bool> effectsResetPending { false };
    // Taken by the threads that may derive them while no block runs (a load, the
    // host's rate change); the audio thread itself never waits for it.
    std::mutex audioStateLock;
    std::atomic<uint64_t> lateRefills { 0 };
    std::atomic<uint64_t> runawayBlocks { 0 };

    // Set by the host's thread on resume, read by the loader as zones are derived.
    std::atomic<float> sampleRate { 44100.0f };
    float tempoBpm = 120.0f;
    int tempoBeatUnit = 4;
    float pitchWheelPosition = 0.0f;
    bool busy = false;
    // A rate change that came while a load was busy (guarded by streamLock).
    bool rateChangedDuringLoad = false;
    OSEDelegate* engineDelegate = nullptr;
};
