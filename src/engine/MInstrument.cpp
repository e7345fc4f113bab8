#include "engine/MInstrument.h"

#include "engine/MEngineWorker.h"
#include "engine/MRandom.h"
#include "engine/MidiStatus.h"
#include "samples/MZone.h"
#include "engine/OSEDelegate.h"
#include "engine/PanLaw.h"
#include "resources/DefaultLayout.h"
#include "voices/MDSVoice.h"
#include "voices/MVoice.h"
#include "voices/SharedTables.h"

#include "SteadyClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
void prepareProcessWideState()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fillSharedTables();
        MRandom::seed(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    });
}
} // namespace

MInstrument::MInstrument()
{
    std::memset(&settings, 0, sizeof settings);
    settings.setNewPairs();
    resetSettings();
    keyVelocity.fill(127);
    pendingEvents.reserve(MEventQueue::capacity);
    voiceContext.settings = &settings;
    voiceContext.nonRealtime = &nonRealtime;
    voiceContext.lateRefills = &lateRefills;
    voiceContext.requestRefill = &MEngineWorker::signal;
    prepareProcessWideState();
    createVoices();
    clearInstrument();
    activateGroup(&createGroup("Default Group"));
    selectGroup(0);
    resetSettings();
    applySettings();
    MEngineWorker::registerClient(this);
}

MInstrument::~MInstrument()
{
    setBusy(true);
    MEngineWorker::unregisterClient(this);
    clearInstrument();
    voices.clear();
}

void MInstrument::serviceStreams()
{
    // The voices decide: a pool built for streaming streams even when a restored
    // setting says otherwise, and memory voices have nothing to serve.
    if (isBusy())
        return;
    const std::lock_guard<std::mutex> guard(streamLock);
    for (auto& voice : voices)
        if (voice->isActive())
            voice->serviceRefill();
}

// --- Loading -------------------------------------------------------------------------

void MInstrument::clearInstrument()
{
    selected = nullptr;
    activeGroups.clear();
    {
        const std::lock_guard<std::mutex> guard(streamLock);
        groups.clear();
    }
    closeSharedFile();
    image.clear();
    noteText.clear();
    missingSamples.clear();
    // Another instrument does not play through the last one's echoes and tails.
    resetEffects();
}

void MInstrument::createDefaultInstrument()
{
    clearInstrument();
    activateGroup(&createGroup("Default Group"));
    selectGroup(0);
    resetSettings();
    applySettings();
}

void MInstrument::resetSettings()
{
    settings.setResetValues();
    name = "Untitled";
    vendor = "Quobix";
    image.clear();
    layout = defaultLayoutText();
}

void MInstrument::applySettings()
{
    const float gainDb = loadField(settings.gainDb);
    const float target = std::pow(10.0f, gainDb / 20.0f);
    storeField(masterGainTarget, target < 0.000001f ? 0.0f : target);

    float left = 1.0f, right = 1.0f;
    panLaw(loadField(settings.pan), left, right);
    storeField(panLeft, left);
    storeField(panRight, right);

    // The LFO, the master filter and the effects belong to the audio thread: another
    // thread leaves them to it, to be re-derived before its next sample.
    onAudioState(&MInstrument::applyAudioSettings, audioSettingsPending);

    if (engineDelegate != nullptr)
        engineDelegate->settingsChanged();
}

void MInstrument::resetEffects()
{
    onAudioState(&MInstrument::clearAudioEffects, effectsResetPending);
}

void MInstrument::onAudioState(void (MInstrument::*work)() noexcept, std::atomic<bool>& pending)
{
    const auto audio = renderThread.load(std::memory_order_acquire);
    if (audio == std::this_thread::get_id())
        (this->*work)();
    else if (audio == std::thread::id() || isBusy())
    {
        // No block runs now; a host's rate change or another load may, so they take turns.
        const std::lock_guard<std::mutex> guard(audioStateLock);
        (this->*work)();
    }
    else
        pending.store(true, std::memory_order_release);
}

void MInstrument::clearAudioEffects() noexcept
{
    for (auto& filter : filters)
        filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0f;
    effects.reset();
}

void MInstrument::applyAudioSettings() noexcept
{
    globalLfo.setRate(loadField(settings.lfoRate));
    globalLfo.fillTable(loadField(settings.lfoShape));

    const int32_t filterType = loadField(settings.filterType);
    if (filterType > InstrumentSettings::NoFilter)
    {
        const float cutoff = std::trunc(20.0f + 19980.0f * loadField(settings.filterCutoff));
        for (auto& filter : filters)
            filter.design(filterType, cutoff, sampleRate, 1.0f);
    }

    effects.updateSettings(settings);
}

namespace
{
std::atomic<int32_t> voiceCeiling { InstrumentSettings::maximumVoiceCount };
std::atomic<int32_t> preloadCeiling { InstrumentSettings::maximumPreloadFrames };
} // namespace

void MInstrument::limitVoicePool(int32_t maximumVoices, int32_t maximumPreloadFrames) noexcept
{
    voiceCeiling.store(std::clamp(maximumVoices, 1, InstrumentSettings::maximumVoiceCount));
    preloadCeiling.store(std::clamp(maximumPreloadFrames, 1, InstrumentSettings::maximumPreloadFrames));
}

void MInstrument::createVoices()
{
    const std::lock_guard<std::mutex> guard(streamLock);
    stopAllVoices();
    voices.clear();
    // Shortened in effect, so that the zones' preloads follow the ceiling too.
    if (loadField(settings.voiceCount) > voiceCeiling.load())
        storeField(settings.voiceCount, voiceCeiling.load());
    if (loadField(settings.preloadFrames) > preloadCeiling.load())
        storeField(settings.preloadFrames, preloadCeiling.load());
    const int32_t count = std::clamp(loadField(settings.voiceCount), 1, InstrumentSettings::maximumVoiceCount);
    const bool streams = loadField(settings.streaming) != 0;
    const int32_t ringFrames = std::clamp(loadField(settings.preloadFrames), 1, InstrumentSettings::maximumPreloadFrames);
    const bool sixteenBit = loadField(settings.sixteenBitSamples) != 0;
    voices.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        if (streams)
            voices.push_back(std::make_unique<MDSVoice>(voiceContext, ringFrames, sixteenBit));
        else
            voices.push_back(std::make_unique<MVoice>(voiceContext));
    }
}

MVoice* MInstrument::voice(int index) const noexcept
{
    if (index < 0 || index >= voiceCount())
        return nullptr;
    return voices[static_cast<std::size_t>(index)].get();
}

void MInstrument::stopAllVoices() noexcept
{
    for (auto& v : voices)
        if (v->isActive())
            v->stopNote();
}

void MInstrument::forgetZone(const MZone* zone) noexcept
{
    for (auto& v : voices)
        v->forgetZone(zone);
    stopAllVoices();
}

void MInstrument::adoptSharedFile(std::FILE* file) noexcept
{
    if (file != sharedFile)
        closeSharedFile();
    sharedFile = file;
}

void MInstrument::closeSharedFile() noexcept
{
    if (sharedFile != nullptr)
        std::fclose(sharedFile);
    sharedFile = nullptr;
}

// --- MIDI ------------------------------------------------------------------------------

void MInstrument::pushMidiEvent(int type, int channel, int data1, int data2, int position)
{
    MMidiEvent event;
    event.status = static_cast<uint8_t>(MidiStatus::typeOf(type) | MidiStatus::channelOf(channel));
    event.data1 = static_cast<uint8_t>(data1 & MidiStatus::dataMask);
    event.data2 = static_cast<uint8_t>(data2 & MidiStatus::dataMask);
    event.position = position;
    events.push(event);
}

namespace
{
bool isResetToRest(int controller)
{
    const auto& kept = MidiController::keptByReset;
    return std::find(std::begin(kept), std::end(kept), controller) == std::end(kept);
}
} // namespace

void MInstrument::queueControllerReset()
{
    for (int controller = 0; controller < MidiController::count; ++controller)
        if (isResetToRest(controller))
            pushMidiEvent(MidiStatus::controller, 0, controller, 0, 0);
}

void MInstrument::resetControllers()
{
    // As the queued reset would, without the group triggers: the next event
    // evaluates those with the controllers at rest.
    for (int controller = 0; controller < MidiController::count; ++controller)
        if (isResetToRest(controller))
        {
            controllerValues[static_cast<std::size_t>(controller)] = 0;
            handleController(controller, 0);
        }
}

void MInstrument::setGroupActive(MGroup* group, bool active)
{
    if (active)
        activateGroup(group);
    else
        deactivateGroup(group);
}

void MInstrument::updateGroupTriggers(const MMidiEvent& event)
{
    const int type = MidiStatus::typeOf(event.status);
    const int channel = MidiStatus::channelOf(event.status);
    bool keySwitchSeen = false;

    for (const auto& owned : groups)
    {
        MGroup* g = owned.get();
        const GroupRecord& r = g->record;
        if (loadField(r.muted) != 0)
        {
            deactivateGroup(g);
            continue;
        }
        switch (loadField(r.trigger))
        {
            case GroupRecord::Always:
                activateGroup(g);
                break;
            case GroupRecord::Channel:
                setGroupActive(g, channel == loadField(r.triggerChannel));
                break;
            case GroupRecord::Note:
                if (type == MidiStatus::noteOn && event.data1 == loadField(r.keySwitchNote))
                {
                    if (!keySwitchSeen)
                        deactivateAllGroups();
                    keySwitchSeen = true;
                    activateGroup(g);
                }
                break;
            case GroupRecord::Controller:
            {
                const int value = controllerValue(loadField(r.triggerController));
                setGroupActive(g, value >= loadField(r.controllerLow) && value <= loadField(r.controllerHigh));
                break;
            }
            case GroupRecord::Program:
                setGroupActive(g, currentProgram == loadField(r.triggerProgram));
                break;
            default:
                break;
        }
    }
}

// --- Audio thread --------------------------------------------------------------------

namespace
{
// Pitch and gain move toward their targets by at most this much a sample.
constexpr float slewStep = 0.01f;

bool slewToward(float& value, float target) noexcept
{
    const float current = loadField(value);
    const bool moving = current != target;
    if (std::fabs(current - target) < slewStep)
        storeField(value, target);
    else
        storeField(value, current + (target > current ? slewStep : -slewStep));
    return moving;
}

// Far beyond anything an instrument plays, even unclipped (+96 dBFS): only a
// runaway gets there.
constexpr float runawayLevel = 65536.0f;

// One pass over the block: true when every sample is a finite number short of a runaway.
bool isBlockFinite(float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* const channel = channels[c];
        int i = 0;
#if defined(__SSE2__)
        // Four samples at a time, without a branch: not-less-than also catches NaN.
        const __m128 level = _mm_set1_ps(runawayLevel);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 beyond = _mm_setzero_ps();
        for (; i + 4 <= numSamples; i += 4)
            beyond = _mm_or_ps(beyond, _mm_cmpnlt_ps(_mm_and_ps(_mm_loadu_ps(channel + i), magnitude), level));
        if (_mm_movemask_ps(beyond) != 0)
            return false;
#endif
        for (; i < numSamples; ++i)
            if (!(std::abs(channel[i]) < runawayLevel))
                return false;
    }
    return true;
}

// std::clamp to [-1, 1], four samples at a time. A NaN passes, as through std::clamp,
// for the block's last check to catch: the lanes' max and min return their second
// operand when either is NaN.
void clipToUnit(float* samples, int length) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    for (; i + 4 <= length; i += 4)
        _mm_storeu_ps(samples + i, _mm_min_ps(high, _mm_max_ps(low, _mm_loadu_ps(samples + i))));
#endif
    for (; i < length; ++i)
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

void resetSlew(float& value, float& target, float fallback) noexcept
{
    if (!std::isfinite(loadField(target)))
        storeField(target, fallback);
    if (!std::isfinite(loadField(value)))
        storeField(value, loadField(target));
}
} // namespace

void MInstrument::render(float* const* channels, int numChannels, int numSamples)
{
    for (int c = 0; c < numChannels; ++c)
        std::fill_n(channels[c], numSamples, 0.0f);

    if (isBusy() || numSamples <= 0 || numChannels <= 0)
        return;

    // A rate change or a load deriving what this block would run: the block stays
    // silent rather than wait for it.
    const std::unique_lock<std::mutex> audioState(audioStateLock, std::try_to_lock);
    if (!audioState.owns_lock())
        return;
    renderThread.store(std::this_thread::get_id(), std::memory_order_release);
    if (effectsResetPending.exchange(false, std::memory_order_acq_rel))
        clearAudioEffects();
    if (audioSettingsPending.exchange(false, std::memory_order_acq_rel))
        applyAudioSettings();

    blockLength = numSamples;
    const bool filtered = loadField(settings.filterType) > InstrumentSettings::NoFilter;
    const bool clip = loadField(settings.clipOutput) != 0;
    voiceContext.sampleRate = sampleRate;

    // Runs between events: every event lands on its sample, and within a run each
    // voice renders stretch by stretch.
    for (int i = 0; i < numSamples;)
    {
        syncVoiceContext();
        dispatchEvents(i, i == numSamples - 1);
        int end = referenceRendering ? i + 1 : nextEventSample(i, numSamples);
        end = std::min(end, i + VoiceRun::maximumLength);
        renderRun(channels, numChannels, i, end - i, filtered, clip);
        i = end;
    }

    // The last guard: a block with a sample that is not a number, or that ran away
    // far past any level an instrument plays, never reaches the host. It goes out silent, and the state that produced it (the master gain and
    // pitch slews, the master filter, the effects' lines and tails) starts afresh,
    // so that the next block can sound again instead of staying broken.
    if (!isBlockFinite(channels, numChannels, numSamples))
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill_n(channels[c], numSamples, 0.0f);
        resetSlew(masterGain, masterGainTarget, 0.0f);
        resetSlew(pitchBendRatio, pitchBendTarget, 1.0f);
        clearAudioEffects();
        runawayBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    samplesRendered += static_cast<uint64_t>(numSamples);
}

int MInstrument::nextEventSample(int i, int numSamples) const noexcept
{
    if (readIndex >= pendingEvents.size())
        return numSamples;
    // Events still queued past the block go at its last sample.
    const int position = std::max(pendingEvents[readIndex].position, 0);
    return std::clamp(position, i + 1, std::max(numSamples - 1, i + 1));
}

void MInstrument::syncVoiceContext() noexcept
{
    voiceContext.pitchBend = loadField(pitchBendRatio);
    voiceContext.lfoValue = loadField(lfoValue);
    voiceContext.pitchMoving = pitchMoving;
    voiceContext.lastNoteKey = lastNoteKey;
}

void MInstrument::renderRun(float* const* channels, int numChannels, int start, int length, bool filtered, bool clip) noexcept
{
    VoiceRun& run = voiceRun;
    run.length = length;
    run.numChannels = numChannels;
    const int reached = std::min(numChannels, static_cast<int>(std::size(run.channels)));
    for (int c = 0; c < reached; ++c)
        run.channels[c] = channels[c] + start;

    // The engine's own per-sample values first: nothing a voice does changes them.
    const bool lfoPitch = loadField(settings.lfoTarget) == InstrumentSettings::LfoToPitch;
    const float lfoDepth = loadField(settings.lfoDepth);
    run.anyPitchMoving = false;
    run.largestBend = 0.0f;
    run.largestLfoPitch = 0.0f;
    // Bend and master gain at their targets, and an LFO that moves neither gain nor
    // pan: the slews hold, so only the LFO steps per sample. The reference steps all.
    const int lfoTarget = loadField(settings.lfoTarget);
    const bool steady = !referenceRendering && loadField(pitchBendRatio) == loadField(pitchBendTarget) && loadField(masterGain) == loadField(masterGainTarget)
                        && lfoTarget != InstrumentSettings::LfoToExpression && lfoTarget != InstrumentSettings::LfoToPan;
    if (steady)
    {
        pitchMoving = false;
        const float gain = loadField(masterGain);
        const float bendRatio = loadField(pitchBendRatio);
        std::fill_n(run.mixLeft.begin(), length, gain * loadField(panLeft));
        std::fill_n(run.mixRight.begin(), length, gain * loadField(panRight));
        std::fill_n(run.pitchBend.begin(), length, bendRatio);
        std::fill_n(run.pitchMoving.begin(), length, uint8_t { 0 });
        run.largestBend = bendRatio > 0.0f ? bendRatio : 0.0f;
        // Without depth the LFO's ratio is that of zero semitones throughout.
        const bool lfoRatioMoves = lfoPitch && lfoDepth != 0.0f;
        const float heldRatio = lfoPitch ? semitoneRatio(0.0f * lfoDepth) : 1.0f;
        for (int n = 0; n < length; ++n)
        {
            const auto at = static_cast<std::size_t>(n);
            run.lfoValue[at] = globalLfo.tick();
            run.lfoPitch[at] = lfoRatioMoves ? semitoneRatio(run.lfoValue[at] * lfoDepth) : heldRatio;
            run.largestLfoPitch = std::isnan(run.lfoPitch[at]) || run.lfoPitch[at] > run.largestLfoPitch ? run.lfoPitch[at] : run.largestLfoPitch;
        }
        storeField(lfoValue, run.lfoValue[static_cast<std::size_t>(length - 1)]);
        if (std::isnan(run.largestLfoPitch))
            run.anyPitchMoving = true;
    }
    for (int n = 0; n < length && !steady; ++n)
    {
        const auto at = static_cast<std::size_t>(n);
        pitchMoving = slewToward(pitchBendRatio, loadField(pitchBendTarget));
        slewToward(masterGain, loadField(masterGainTarget));
        storeField(lfoValue, globalLfo.tick());
        applyLfoTarget();

        const float gain = loadField(masterGain);
        run.mixLeft[at] = gain * loadField(panLeft);
        run.mixRight[at] = gain * loadField(panRight);
        run.pitchBend[at] = loadField(pitchBendRatio);
        run.pitchMoving[at] = pitchMoving ? 1 : 0;
        run.lfoValue[at] = loadField(lfoValue);
        run.lfoPitch[at] = lfoPitch ? semitoneRatio(run.lfoValue[at] * lfoDepth) : 1.0f;
        run.anyPitchMoving = run.anyPitchMoving || pitchMoving;
        // NaN stays: a bound made of it lets no stretch through.
        run.largestBend = std::isnan(run.pitchBend[at]) || run.pitchBend[at] > run.largestBend ? run.pitchBend[at] : run.largestBend;
        run.largestLfoPitch = std::isnan(run.lfoPitch[at]) || run.lfoPitch[at] > run.largestLfoPitch ? run.lfoPitch[at] : run.largestLfoPitch;
        if (std::isnan(run.largestBend) || std::isnan(run.largestLfoPitch))
            run.anyPitchMoving = true;
    }

    if (referenceRendering)
        for (int n = 0; n < length; ++n)
            for (auto& voice : voices)
                voice->renderSample(run, n);
    else
    {
        // The envelopes first, several voices at once: each voice's is a chain of
        // dependent steps that would hold up its kernel loop.
        EnvelopeLanes lanes(length);
        for (auto& voice : voices)
            voice->joinEnvelopeLanes(lanes);
        lanes.flush();
        for (auto& voice : voices)
            voice->renderRun(run);
    }

    // The main pair alone passes the master filter and the effects: the effects over
    // the whole run (an event that changes their settings starts the next one).
    if (numChannels > 1)
    {
        if (filtered)
            for (int i = start; i < start + length; ++i)
            {
                channels[0][i] = filters[0].process(channels[0][i]);
                channels[1][i] = filters[1].process(channels[1][i]);
            }
        if (referenceRendering)
            for (int i = start; i < start + length; ++i)
                effects.processFrame(channels[0][i], channels[1][i]);
        else
            effects.process(channels[0] + start, channels[1] + start, length);
    }
    if (clip)
        for (int c = 0; c < numChannels; ++c)
            clipToUnit(channels[c] + start, length);
}

void MInstrument::applyLfoTarget() noexcept
{
    const float value = loadField(lfoValue);
    const float depth = loadField(settings.lfoDepth);
    switch (loadField(settings.lfoTarget))
    {
        case InstrumentSettings::LfoToExpression: // replaces the master gain for this sample
            storeField(masterGain, std::fabs(value * depth * 0.5f + 0.5f));
            break;
        case InstrumentSettings::LfoToPan: // the setting itself follows the LFO
        {
            storeField(settings.pan, value * depth);
            float left = 1.0f, right = 1.0f;
            panLaw(value * depth, left, right);
            storeField(panLeft, left);
            storeField(panRight, right);
            break;
        }
        default:
            break;
    }
}

void MInstrument::releaseActiveVoices()
{
    for (auto& v : voices)
        if (v->isActive())
            v->releaseNote();
}

void MInstrument::setSampleRate(float rate)
{
    if (!(rate > 0.0f))
        return;
    // Hosts change the rate only while no block is being rendered, but a load may be
    // deriving the effects from its settings at the same time.
    const std::lock_guard<std::mutex> guard(audioStateLock);
    sampleRate = rate;
    voiceContext.sampleRate = rate;
    // A host's restart comes here too: the master filter and the effects start from
    // silence.
    for (auto& filter : filters)
        filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0f;
    effects.prepare(rate);
    effects.setTempo(tempoBpm, tempoBeatUnit);
    globalLfo.setSampleRate(rate);
    // Everything counted in samples follows the new rate: filter coefficients,
    // delay lengths, the chorus's and the LFO's increments.
    applyAudioSettings();
    // A load clears the groups under the stream lock once it is busy: one that
    // starts now waits for this pass; one already running may have derived some
    // zones at the old rate, so it derives them all again as it ends (setBusy).
    const std::lock_guard<std::mutex> groupsHeld(streamLock);
    if (isBusy())
        rateChangedDuringLoad = true;
    else
        for (const auto& g : groups)
            g->updateZones();
}

void MInstrument::setTempo(float bpm, int newBeatUnit)
{
    if (std::abs(bpm - tempoBpm) <= 0.1f && newBeatUnit == tempoBeatUnit)
        return;
    tempoBpm = bpm;
    tempoBeatUnit = newBeatUnit;
    effects.setTempo(bpm, newBeatUnit);
    // Tempo-synced delay times follow the host.
    if (loadField(settings.delayEnable) != 0)
        effects.updateSettings(settings);
}

void MInstrument::setPitchWheel(float position)
{
    storeField(pitchWheelPosition, position);
    storeField(pitchBendTarget, semitoneRatio(static_cast<float>(bendRange) * position));
}

float MInstrument::lfoAmount() const noexcept
{
    return loadField(lfoValue) * loadField(settings.lfoDepth);
}

void MInstrument::setBusy(bool isBusy) noexcept
{
    if (isBusy)
    {
        std::atomic_ref<bool>(busy).store(true, std::memory_order_release);
        return;
    }
    // Under the lock setSampleRate checks the flag in: a rate change either sees the
    // load over and derives the zones itself, or leaves them to this pass.
    const std::lock_guard<std::mutex> groupsHeld(streamLock);
    std::atomic_ref<bool>(busy).store(false, std::memory_order_release);
    if (std::exchange(rateChangedDuringLoad, false))
        for (const auto& g : groups)
            g->updateZones();
}

bool MInstrument::isBusy() const noexcept
{
    return std::atomic_ref<bool>(const_cast<bool&>(busy)).load(std::memory_order_acquire);
}

// --- Groups ----------------------------------------------------------------------------

MGroup& MInstrument::createGroup(const std::string& groupName)
{
    groups.push_back(std::make_unique<MGroup>(*this, groupName));
    // Trigger changes move groups in and out of the active list on the audio thread,
    // where the list must not grow its storage.
    activeGroups.reserve(groups.size());
    selected = groups.back().get();
    return *groups.back();
}

void MInstrument::activateGroup(MGroup* g)
{
    if (g == nullptr || isGroupActive(g))
        return;
    activeGroups.push_back(g);
    storeField(g->record.active, 1);
    if (engineDelegate != nullptr)
        engineDelegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup(MGroup* g)
{
    const auto found = std::find(activeGroups.begin(), activeGroups.end(), g);
    if (found == activeGroups.end())
        return;
    activeGroups.erase(found);
    storeField(g->record.active, 0);
    if (engineDelegate != nullptr)
        engineDelegate->activeGroupsChanged();
}

void MInstrument::deactivateAllGroups()
{
    for (MGroup* g : activeGroups)
        storeField(g->record.active, 0);
    activeGroups.clear();
}

bool MInstrument::isGroupActive(const MGroup* g) const
{
    return std::find(activeGroups.begin(), activeGroups.end(), g) != activeGroups.end();
}

MGroup* MInstrument::group(int index) const noexcept
{
    if (index < 0 || index >= groupCount())
        return nullptr;
    return groups[static_cast<std::size_t>(index)].get();
}

void MInstrument::selectGroup(int index) noexcept
{
    selected = group(index);
}

int MInstrument::selectedGroupIndex() const noexcept
{
    for (int i = 0; i < groupCount(); ++i)
        if (groups[static_cast<std::size_t>(i)].get() == selected)
            return i;
    return -1;
}
