#pragma once

#include "voices/EnvelopeLanes.h"
#include "voices/VoiceContext.h"

#include <array>

#include <atomic>
#include <cstdint>

class MZone;

// One voice of the engine's fixed pool: plays one note of one zone. The pool is
// built when an instrument loads (MDSVoice when it streams) and reused for every
// note; the voice never allocates while it plays.
class MVoice
{
public:
    explicit MVoice(VoiceContext& engineContext) noexcept : context(engineContext) {}
    virtual ~MVoice() = default;

    MVoice(const MVoice&) = delete;
    MVoice& operator=(const MVoice&) = delete;

    // Starts a note on an idle voice, re-targets a sounding one (legato glide), or
    // queues it behind a fast release; true when the voice started or re-targeted.
    virtual bool startNote(MZone* zone, uint8_t key, uint8_t velocity, uint8_t channel) noexcept;
    // One output frame; false when the voice is not (or no longer) active. This is the
    // engine's reference: one sample at a time, every boundary checked where it is met.
    bool renderFrame(float& left, float& right) noexcept;
    // Renders sample n of the run with renderFrame and mixes it into the zone's pair.
    void renderSample(const VoiceRun& run, int n) noexcept;
    // Renders the whole run: stretches that no boundary interrupts go through a kernel
    // loop made for the zone's format, the samples at a boundary through renderSample.
    // The output equals renderSample's, sample for sample.
    void renderRun(const VoiceRun& run) noexcept;
    // Takes the voice for a new note: a queued note starts now, else the voice fades
    // out fast and the next startNote is queued behind the fade.
    void stealVoice() noexcept;
    void updateIncrement() noexcept;
    void advanceEnvelope() noexcept;
    // Before the voices render a run: an active voice hands its envelope to the lanes,
    // which step it over the run; the kernel loops then read its levels from there.
    void joinEnvelopeLanes(EnvelopeLanes& lanes) noexcept;

    MZone* zone() const noexcept { return playingZone; }
    bool isActive() const noexcept { return active; }
    bool isReleasing() const noexcept { return releasing; }

    // Enter the release phase.
    void releaseNote() noexcept;
    // Release at the fixed fast rate.
    void killNote() noexcept;
    // Silence at once; a note queued behind a fast release starts now.
    virtual void stopNote() noexcept;
    void cancelPendingNote() noexcept;
    // The zone is about to be freed: the voice stops playing it and drops a note
    // queued on it, so that nothing of the voice refers to it afterwards.
    void forgetZone(const MZone* gone) noexcept;

    uint8_t note() const noexcept { return playingNote; }
    uint8_t channel() const noexcept { return playingChannel; }
    uint64_t startTime() const noexcept { return startSample; }
    // The start on the engine's sample clock; the sequence number orders notes that
    // start on the same sample.
    void setStartTime(uint64_t sample, uint64_t sequence) noexcept
    {
        startSample = sample;
        startSequence = sequence;
    }
    bool startedBefore(const MVoice& other) const noexcept
    {
        return startSample < other.startSample || (startSample == other.startSample && startSequence < other.startSequence);
    }
    bool isHeldByPedal() const noexcept { return heldByPedal; }
    void setHeldByPedal(bool held) noexcept { heldByPedal = held; }
    bool matchesPendingNote(uint8_t key, uint8_t noteChannel) const noexcept;

    float envelope() const noexcept { return envelopeLevel; }
    double position() const noexcept { return playPosition; }
    double increment() const noexcept { return playIncrement; }
    bool isPending() const noexcept { return pending; }

    // Worker thread: serve this voice's outstanding disk reads (streaming voices).
    virtual void serviceRefill() {}

    // The frames fed to the interpolator around pos, and the interpolated frame.
    virtual void readInterpolated(double pos, float& left, float& right) noexcept;
    // One frame of sample data at index (clamped to what the zone holds).
    virtual void readFrame(int64_t index, float& left, float& right, bool nextHalf) noexcept;
    // The frame a memory voice plays at index: past a forward loop's end, the loop again.
    int64_t loopedFrame(int64_t index) const noexcept;
    // Whether the position wraps at the loop end now: a forward loop does, until a
    // loop-until-release note has been let go.
    bool loopsNow() const noexcept;

protected:
    // Renders up to count samples of the run from sample from without a boundary
    // check; returns how many it rendered (0 when the voice is at a boundary).
    virtual int renderStretch(const VoiceRun& run, int from, int count) noexcept;
    // The largest increment the voice can reach over the run (an upper bound), or a
    // negative value when it cannot tell.
    double largestIncrement(const VoiceRun& run) const noexcept;
    // How many samples, from position, each advancing by at most step, stay below limit.
    static int samplesBelow(double position, double limit, double step, int available) noexcept;
    // The kernel loop over frames of the given format and channel count. Ring voices read
    // at readPosition (frame index less base) and advance it before the increment is
    // recomputed, as the ring does; memory voices read at position itself.
    template <bool Ring>
    int renderFrames(const void* frames, bool sixteenBitFrames, int64_t base, double& readPosition, const VoiceRun& run, int from,
                     int count) noexcept;
    template <typename Sample, int Channels, int Kernel, bool Ring>
    int renderFramesOf(const Sample* frames, int64_t base, double& readPosition, const VoiceRun& run, int from, int count) noexcept;
    // The zone's output pair: the first channel it mixes into.
    int outputBus(int numChannels) const noexcept;

    VoiceContext& context;
    MZone* playingZone = nullptr;
    bool mono = false;
    bool ringWrap = false;
    bool sixteenBit = false;
    int32_t ringLength = 0;
    int32_t kernel = 0;
    // Read by the streaming worker to skip idle voices.
    std::atomic<bool> active { false };
    bool releasing = false;
    bool attacking = false;
    // Samples of the envelope's delay still to run, at level 0, before the attack.
    int32_t delayRemaining = 0;
    // Samples of the hold still to run, at full level, before the decay.
    int32_t holdRemaining = 0;
    // The zone loops until release; once let go, the note leaves the loop for good.
    bool untilRelease = false;
    bool loopLeft = false;
    bool heldByPedal = false;
    uint64_t startSample = 0;
    uint64_t startSequence = 0;
    bool pending = false;
    bool fastReleasing = false;
    MZone* pendingZone = nullptr;
    uint8_t pendingNote = 0;
    uint8_t pendingVelocity = 0;
    uint8_t pendingChannel = 0;
    double playIncrement = 0.0;
    double baseIncrement = 0.0;
    double playPosition = 0.0;
    uint8_t playingNote = 0;
    uint8_t glideOriginNote = 0;
    uint8_t playingChannel = 0;
    double gainLeft = 0.0;
    double gainRight = 0.0;
    float envelopeLevel = 0.0f;
    float velocityGain = 0.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideDuration = 0.0f;
    float lastFrameLeft = 0.0f;
    float lastFrameRight = 0.0f;
    // The envelope's levels over the current run, stepped by EnvelopeLanes: valid from
    // the run's start until the note's state changes otherwise than by its own steps.
    std::array<float, VoiceRun::maximumLength> runLevels {};
    int runAttackEnd = -1;
    bool runLevelsValid = false;
};
