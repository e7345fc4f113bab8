// Feeds arbitrary bytes to the instrument reader as an ".ose" file, with a delegate
// that asks for nothing, checks that whatever loads is consistent, then plays a
// few notes through it: every sample must be finite and in range.

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "engine/MRandom.h"
#include "engine/OSEDelegate.h"
#include "engine/RecordField.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
// Notes start in the first block and end in the third, so attack, loop and release all run.
struct Schedule
{
    int blocks;
    int length;
    int releaseBlock;
};
constexpr Schedule usual { 4, 32, 2 };
// The impulse-response stage runs its transforms at every sample: with it on, two
// one-sample blocks (start, end), or it would take most of the run. Inputs with it
// off play the voices at length.
constexpr Schedule withImpulseResponse { 2, 1, 1 };
// Two output pairs, so that a group routed to a second pair is mixed there.
constexpr int channelCount = 4;
constexpr uint32_t fuzzSeed = 0x4b583137;

// Answers every missing sample with a file that does not exist, so the lookup path runs.
class QuietDelegate : public OSEDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char* answer, int answerSize) override
    {
        std::snprintf(answer, static_cast<std::size_t>(answerSize), "/nonexistent/kx17-fuzz.wav");
    }
    void settingsChanged() override {}
};

MInstrument& engine()
{
    static MInstrument* instance = [] {
        MInstrument::limitVoicePool(fuzz::voicePoolCeiling, fuzz::preloadCeiling);
        static MInstrument made;
        static QuietDelegate delegate;
        made.setDelegate(&delegate);
        return &made;
    }();
    return *instance;
}

void checkZones(const MInstrument& instrument)
{
    for (int g = 0; g < instrument.groupCount(); ++g)
    {
        const MGroup* group = instrument.group(g);
        for (int z = 0; z < group->zoneCount(); ++z)
        {
            const auto& r = group->zone(z)->record;
            // The loop end is the frame after the loop's last, so it may be one past the end frame.
            if (r.startFrame >= r.endFrame || r.loopStartFrame >= r.loopEndFrame || r.loopEndFrame > r.endFrame + 1)
                __builtin_trap();
            float left = 0, right = 0;
            group->zone(z)->frame(r.endFrame, left, right);
        }
    }
}

// Two notes (one of them chosen by the input, so other zones can sound), started
// and released as the schedule says.
void play(MInstrument& instrument, int chosenKey)
{
    static std::array<std::array<float, usual.length>, channelCount> storage {};
    std::array<float*, channelCount> channels {};
    for (int c = 0; c < channelCount; ++c)
        channels[static_cast<std::size_t>(c)] = storage[static_cast<std::size_t>(c)].data();

    const bool clipped = loadField(instrument.settings.clipOutput) != 0;
    const Schedule& schedule = loadField(instrument.settings.irEnable) != 0 ? withImpulseResponse : usual;
    const int length = schedule.length;
    for (int block = 0; block < schedule.blocks; ++block)
    {
        if (block == 0)
        {
            instrument.pushMidiEvent(0x90, 0, 60, 100, 0);
            instrument.pushMidiEvent(0x90, 0, chosenKey, 127, length / 2);
        }
        if (block == schedule.releaseBlock)
        {
            instrument.pushMidiEvent(0x80, 0, 60, 0, 0);
            instrument.pushMidiEvent(0x80, 0, chosenKey, 0, std::min(1, length - 1));
        }
        const auto guarded = instrument.runawayBlockCount();
        instrument.render(channels.data(), channelCount, length);
        fuzz::checkOutput(channels.data(), channelCount, length, clipped);
        // The engine's last guard hides a runaway from the host, not from the fuzzer.
        if (instrument.runawayBlockCount() != guarded)
        {
            std::fprintf(stderr, "Block %d ran away (not a number or beyond +96 dBFS) and was silenced\n", block);
            __builtin_trap();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::scratchFile("input.ose");
    if (!fuzz::writeFile(path, data, size))
        return 0;

    // A read that fails part way leaves what it read so far: that must play safely too.
    MInstrument& instrument = engine();
    // Random round robin draws the same numbers for an input however many came before.
    MRandom::seed(fuzzSeed);
    instrument.readInstrument(path);
    checkZones(instrument);
    play(instrument, size > 0 ? data[size / 2] & 0x7F : 64);
    // Every input starts from the same instrument, whatever it read: one that is
    // refused does not play the last one's, and what an input allocates it frees
    // (libFuzzer checks again for leaks after any input that frees less). Nothing an
    // input leaves sounding reaches the next: the effects and the master filter start
    // from silence, the gain and pitch slews at rest, so that a failure reproduces from
    // its input alone (the LFO's phase and the streaming worker's timing still carry
    // over).
    instrument.createDefaultInstrument();
    instrument.resetEffects();
    storeField(instrument.masterGain, loadField(instrument.masterGainTarget));
    storeField(instrument.pitchBendRatio, loadField(instrument.pitchBendTarget));
    return 0;
}
