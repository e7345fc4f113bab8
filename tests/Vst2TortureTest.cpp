// The built KX-17 library in a hostile host session, through the binary
// interface only.
//
// The torture test drives one instance from three threads for a while: an
// audio thread processes blocks of random sizes with notes and controllers; a
// host thread changes programs, saves and restores state (good, damaged and
// foreign chunks), moves parameters, opens and closes the window (when there
// is a display) and now and then opens a second instance; a library thread
// adds, removes and damages the instrument files the instance plays. Nothing
// may crash or hang, every sample must be written, finite and in range, and
// every saved chunk must restore.
//
// KX17_TORTURE_SECONDS sets the duration (default 60), KX17_TORTURE_SEED the
// random seed (printed, so a failing run can be repeated as far as thread
// timing allows). A thread that makes no progress for 20 s is a hang: the test
// prints every thread's stack and aborts.
//
// The open-and-close tests open and close fresh instances whose first
// instrument misses a sample file (each open and close must return within a
// second), through either entry symbol, and from a thread other than the one
// that drives the window's event loop while that thread waits for the close.

#include "Vst2Host.h"
#include "Vst2HostWindow.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

namespace
{
using namespace vst2host;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<char>;

constexpr int maximumBlockSize = 2048;
// Every instrument of the fixture clips its outputs to [-1, 1]; a damaged file
// may turn clipping off, so leave room for a loud but sane instrument.
constexpr float outputBound = 4.0f;
constexpr auto stallLimit = std::chrono::seconds (20);
// Well inside the stall limit, so a restore that never completes is reported as such.
constexpr auto restoreDeadline = std::chrono::seconds (15);
constexpr int librarySlots = 8;

int tortureSeconds()
{
    const char* text = std::getenv ("KX17_TORTURE_SECONDS");
    const int seconds = text != nullptr ? std::atoi (text) : 0;
    return seconds > 0 ? seconds : 60;
}

uint64_t tortureSeed()
{
    if (const char* text = std::getenv ("KX17_TORTURE_SEED"))
        return std::strtoull (text, nullptr, 10);
    return ((uint64_t) std::random_device{}() << 32) ^ std::random_device{}();
}

bool wantsDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

//==============================================================================
// Faults found by any thread, tallied by kind and reported once each at the end
// with the first occurrence, so a fault in every block does not flood the log.
class Faults
{
public:
    void add (const std::string& kind, const std::string& detail)
    {
        std::lock_guard<std::mutex> g (lock);
        auto& entry = entries[kind];
        if (entry.count++ == 0)
        {
            entry.first = detail;
            std::fprintf (stderr, "FAULT %s: %s\n", kind.c_str(), detail.c_str());
        }
    }

    void report()
    {
        std::lock_guard<std::mutex> g (lock);
        for (const auto& [kind, entry] : entries)
            ADD_FAILURE() << kind << " (" << entry.count << " times); first: " << entry.first;
    }

private:
    struct Entry { uint64_t count = 0; std::string first; };
    std::mutex lock;
    std::map<std::string, Entry> entries;
};

//==============================================================================
// What a worker thread is doing, for the watchdog.
struct Worker
{
    explicit Worker (const char* n) : name (n) {}

    void begin (const char* action) { doing.store (action); }
    void done()                     { steps.fetch_add (1); }

    const char* name;
    std::atomic<uint64_t> steps { 0 };
    std::atomic<const char*> doing { "starting" };
    std::atomic<bool> finished { false };
};

// Every thread's stack, from gdb when it is there: what a hang needs to be fixed.
void printAllStacks()
{
    prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string (getpid())
                              + " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 1>&2";
    std::fflush (stderr);
    std::system (command.c_str());
}

// Runs the workers' bodies on threads of their own and watches them until all
// have finished. A worker whose step count stands still for the stall limit is
// hung: report it with every stack and abort (a hung thread cannot be joined).
void runWatched (const std::vector<std::pair<Worker*, std::function<void()>>>& workers)
{
    std::vector<std::thread> threads;
    for (const auto& [worker, body] : workers)
        threads.emplace_back ([w = worker, b = body] { b(); w->finished = true; });

    struct Seen { uint64_t steps; Clock::time_point since; };
    std::vector<Seen> seen;
    for (const auto& entry : workers)
        seen.push_back ({ entry.first->steps.load(), Clock::now() });

    for (;;)
    {
        bool allFinished = true;
        for (size_t i = 0; i < workers.size(); ++i)
        {
            Worker& w = *workers[i].first;
            if (w.finished)
                continue;
            allFinished = false;
            const auto steps = w.steps.load();
            if (steps != seen[i].steps)
                seen[i] = { steps, Clock::now() };
            else if (Clock::now() - seen[i].since > stallLimit)
            {
                std::fprintf (stderr, "HANG: the %s thread made no progress for %d s, while: %s\n", w.name,
                              (int) std::chrono::duration_cast<std::chrono::seconds> (stallLimit).count(), w.doing.load());
                printAllStacks();
                std::abort();
            }
        }
        if (allFinished)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    for (auto& t : threads)
        t.join();
}

//==============================================================================
// Damage as it happens to files and project data: cut short, bits flipped, runs
// overwritten, or nothing but noise.
std::string damage (Bytes& bytes, std::mt19937_64& rng)
{
    auto below = [&rng] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (rng() % n); };
    switch (rng() % 5)
    {
        case 0:
        {
            bytes.resize (below (bytes.size()));
            return "truncated to " + std::to_string (bytes.size()) + " bytes";
        }
        case 1:
        {
            const int flips = 1 + (int) below (16);
            for (int i = 0; i < flips && ! bytes.empty(); ++i)
                bytes[below (bytes.size())] ^= (char) (1 + below (255));
            return std::to_string (flips) + " bytes flipped";
        }
        case 2:
        {
            const size_t at = below (bytes.size());
            const size_t length = std::min (bytes.size() - at, 1 + below (64));
            const char fill = (rng() & 1) != 0 ? (char) 0xff : (char) 0;
            std::fill_n (bytes.begin() + (std::ptrdiff_t) at, length, fill);
            return "run of " + std::to_string (length) + " bytes overwritten";
        }
        case 3:
        {
            bytes.resize (1 + below (8192));
            for (auto& b : bytes)
                b = (char) rng();
            return "random bytes";
        }
        default:
        {
            // Whole but with noise after the first few hundred bytes (the header survives).
            for (size_t i = std::min<size_t> (bytes.size(), 200 + below (400)); i < bytes.size(); i += 1 + below (97))
                bytes[i] = (char) rng();
            return "noise past the header";
        }
    }
}

//==============================================================================
// The instrument library: instruments that stay put for the whole run (the
// ones restores are checked against) and slots that the library thread keeps
// filling with copies, damaged copies or nothing. Sorted by path, the list
// starts with a plain first instrument (program 0, which is also what the
// current program reads when the loaded file is not listed), then the stable
// ones as programs 1, 2 and 3, then the slots.
struct Library
{
    fs::path folder;
    fs::path first;
    std::vector<fs::path> stable;
    std::vector<Bytes> stableBytes;
    std::vector<fs::path> slots;

    // The program of a stable instrument; -1 for any other path.
    int stableProgram (const std::string& path) const
    {
        const auto found = std::find (stable.begin(), stable.end(), fs::path (path));
        return found == stable.end() ? -1 : 1 + (int) (found - stable.begin());
    }

    // Every instrument the run can load is one of these; foreign chunks name other things.
    bool isInstrument (const std::string& path) const
    {
        return fs::path (path) == first || stableProgram (path) >= 0
            || std::find (slots.begin(), slots.end(), fs::path (path)) != slots.end();
    }
};

std::string makeLibrary (const Installation& installation, Library& library)
{
    library.folder = installation.library();
    const fs::path samples = library.folder / "samples";
    fs::create_directories (samples);
    if (! writeToneWave (samples / "low.wav", 110.0, 22050, 0.5) || ! writeToneWave (samples / "high.wav", 440.0, 11025, 0.4))
        return "cannot write the samples";

    struct Fixture { const char* file; bool embed; const char* json; };
    const Fixture fixtures[] {
        // In memory, every effect on, a group on the second output, a release group.
        { "B Keys.ose", false, R"({ "name": "Keys", "vendor": "Tests",
            "settings": { "streaming": 0, "voiceCount": 32, "gainDb": -6, "clipOutput": 1,
                "filterType": 1, "filterCutoff": 0.6, "lfoShape": 1, "lfoTarget": 1, "lfoDepthSource": 1, "lfoRate": 5,
                "distortionEnable": 1, "distortionDrive": 0.4, "distortionGain": 0.5, "distortionMix": 0.3, "irEnable": 1,
                "delayEnable": 1, "delayTime": 0.2, "delaySyncLeft": 3, "delayFeedback": 0.6, "delayMix": 0.3,
                "chorusEnable": 1, "chorusFrequency": 0.4, "chorusMod": 0.4, "chorusMix": 0.3,
                "reverbEnable": 1, "reverbSize": 0.8, "reverbDamping": 0.4, "reverbWidth": 1, "reverbMix": 0.3 },
            "groups": [
                { "name": "Low", "record": { "lowKey": 0, "highKey": 63, "active": 1 }, "zones": [ { "sampleName": "samples/low.wav" } ] },
                { "name": "High", "record": { "lowKey": 64, "highKey": 127, "outputPair": 1, "active": 1 },
                  "zones": [ { "sampleName": "samples/high.wav" } ] },
                { "name": "Release", "record": { "releaseTrigger": 1, "releaseFadeMs": 300, "gainDb": -12, "active": 1 },
                  "zones": [ { "sampleName": "samples/high.wav" } ] } ] })" },
        // Streamed from disk with a short preload, round robin and a key-switched group.
        { "C Stream.ose", false, R"({ "name": "Stream", "vendor": "Tests",
            "settings": { "streaming": 1, "voiceCount": 16, "preloadFrames": 1024, "sixteenBitSamples": 1, "clipOutput": 1 },
            "groups": [
                { "name": "Robin", "record": { "roundRobinMode": 1, "active": 1 },
                  "zones": [ { "sampleName": "samples/low.wav" }, { "sampleName": "samples/high.wav" } ] },
                { "name": "Switched", "record": { "trigger": 2, "keySwitchNote": 24, "active": 0 },
                  "zones": [ { "sampleName": "samples/high.wav" } ] } ] })" },
        // Samples inside the file, legato with glide, a group the mod wheel switches on.
        { "D Embedded.ose", true, R"({ "name": "Embedded", "vendor": "Tests",
            "settings": { "streaming": 0, "polyMode": 2, "glideTime": 50, "lfoTarget": 3, "lfoDepthSource": 1, "clipOutput": 1 },
            "groups": [
                { "name": "Always", "record": { "active": 1 }, "zones": [ { "sampleName": "samples/low.wav" } ] },
                { "name": "Wheel", "record": { "trigger": 3, "triggerController": 1, "controllerLow": 64, "controllerHigh": 127, "active": 1 },
                  "zones": [ { "sampleName": "samples/high.wav" } ] } ] })" },
    };

    const fs::path description = library.folder / "description.json";
    for (const auto& fixture : fixtures)
    {
        if (! writeFile (description, fixture.json))
            return "cannot write a description";
        const fs::path instrument = library.folder / fixture.file;
        if (auto failed = packInstrument (description, instrument, fixture.embed); ! failed.empty())
            return failed;
        library.stable.push_back (instrument);
        library.stableBytes.push_back (readFile (instrument));
    }
    fs::remove (description);
    library.first = library.folder / "A First.ose";
    if (! writeFile (library.first, library.stableBytes[0].data(), library.stableBytes[0].size()))
        return "cannot write the first instrument";

    // Half the slots start as good copies, half damaged, so the instance lists them all.
    std::mt19937_64 rng (1);
    for (int i = 0; i < librarySlots; ++i)
    {
        library.slots.push_back (library.folder / ("slot-" + std::to_string (i) + ".ose"));
        Bytes bytes = library.stableBytes[(size_t) i % library.stableBytes.size()];
        if (i % 2 == 1)
            damage (bytes, rng);
        if (! writeFile (library.slots.back(), bytes.data(), bytes.size()))
            return "cannot write a slot";
    }
    return {};
}

//==============================================================================
// The plug-in owns the chunk memory it hands out: copy it at once.
Bytes saveChunk (AEffect* effect)
{
    void* data = nullptr;
    const VstIntPtr size = dispatch (effect, effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    return Bytes (static_cast<const char*> (data), static_cast<const char*> (data) + size);
}

void restoreChunk (AEffect* effect, Bytes& bytes, int index = 0)
{
    dispatch (effect, effSetChunk, index, (VstIntPtr) bytes.size(), bytes.empty() ? nullptr : bytes.data());
}

// Output buffers, filled before each block with a NaN that marks "not written".
struct Outputs
{
    static constexpr uint32_t unwrittenBits = 0x7fc0beef;

    Outputs() : data ((size_t) numOutputs, std::vector<float> ((size_t) maximumBlockSize))
    {
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    void markUnwritten (int frames)
    {
        float unwritten;
        std::memcpy (&unwritten, &unwrittenBits, sizeof unwritten);
        for (auto& channel : data)
            std::fill_n (channel.begin(), frames, unwritten);
    }

    // Empty when every sample is written, finite and within the bound; else the first fault.
    std::string check (int frames, std::string& kind) const
    {
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const float v = data[(size_t) c][(size_t) i];
                uint32_t bits;
                std::memcpy (&bits, &v, sizeof bits);
                if (bits == unwrittenBits)
                    kind = "output sample not written";
                else if (! std::isfinite (v))
                    kind = "non-finite output sample";
                else if (std::fabs (v) > outputBound)
                    kind = "output sample out of range";
                else
                    continue;
                std::ostringstream where;
                where << "channel " << c << ", frame " << i << " of " << frames << ": " << v;
                return where.str();
            }
        return {};
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

void processBlock (AEffect* effect, Outputs& outputs, int frames)
{
    float* noInputs[1] = { nullptr };
    outputs.markUnwritten (frames);
    Host::inAudioCallback = true;
    effect->processReplacing (effect, noInputs, outputs.pointers.data(), frames);
    Host::inAudioCallback = false;
    Host::advance (frames);
}

void startProcessing (AEffect* effect, float sampleRate)
{
    dispatch (effect, effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch (effect, effSetBlockSize, 0, maximumBlockSize);
    dispatch (effect, effMainsChanged, 0, 1);
    dispatch (effect, effStartProcess);
}

void stopProcessing (AEffect* effect)
{
    dispatch (effect, effStopProcess);
    dispatch (effect, effMainsChanged, 0, 0);
}

//==============================================================================
// The audio thread: blocks of 1 to 2048 frames with notes, controllers, pitch
// bend and pressure on random channels, every output checked; now and then a
// pause to change the sample rate, as hosts do it.
void playAudio (AEffect* effect, std::atomic<bool>& stop, Worker& worker, Faults& faults, uint64_t seed)
{
    std::mt19937_64 rng (seed);
    Outputs outputs;
    EventList events;
    std::vector<std::pair<int, int>> held; // channel, key
    float sampleRate = (float) defaultSampleRate;
    static constexpr float sampleRates[] { 44100.0f, 48000.0f, 96000.0f };
    static constexpr int controllers[] { 1, 7, 10, 11, 64, 71, 74, 91, 120, 121, 123 };

    worker.begin ("starting to process");
    startProcessing (effect, sampleRate);
    worker.done();

    for (uint64_t block = 0; ! stop; ++block)
    {
        if (block % 400 == 399)
        {
            worker.begin ("changing the sample rate");
            stopProcessing (effect);
            sampleRate = sampleRates[rng() % std::size (sampleRates)];
            startProcessing (effect, sampleRate);
            held.clear();
        }

        const int frames = 1 + (int) (rng() % maximumBlockSize);
        events.clear();
        const int count = (int) (rng() % 8);
        std::vector<int> offsets;
        for (int i = 0; i < count; ++i)
            offsets.push_back ((int) (rng() % (uint64_t) frames));
        std::sort (offsets.begin(), offsets.end());
        for (int offset : offsets)
        {
            const int channel = rng() % 4 == 0 ? (int) (rng() % 16) : 0;
            switch (rng() % 10)
            {
                case 0: case 1: case 2:
                {
                    const int key = (int) (rng() % 128);
                    events.add (offset, 0x90 | channel, key, 1 + (int) (rng() % 127));
                    held.emplace_back (channel, key);
                    break;
                }
                case 3: case 4:
                    if (! held.empty())
                    {
                        const size_t which = rng() % held.size();
                        const auto [ch, key] = held[which];
                        // Note-on with velocity 0 is a note-off too.
                        events.add (offset, (rng() & 1) != 0 ? 0x80 | ch : 0x90 | ch, key, 0);
                        held.erase (held.begin() + (std::ptrdiff_t) which);
                    }
                    break;
                case 5: case 6:
                    events.add (offset, 0xB0 | channel, controllers[rng() % std::size (controllers)], (int) (rng() % 128));
                    break;
                case 7:
                    events.add (offset, 0xB0 | channel, (int) (rng() % 128), (int) (rng() % 128));
                    break;
                case 8:
                    events.add (offset, 0xE0 | channel, (int) (rng() % 128), (int) (rng() % 128));
                    break;
                default:
                    events.add (offset, (rng() & 1) != 0 ? 0xD0 | channel : 0xA0 | channel, (int) (rng() % 128), (int) (rng() % 128));
                    break;
            }
        }
        // Too many notes held: let them all go.
        if (held.size() > 48)
        {
            events.add (frames - 1, 0xB0, 123, 0);
            held.clear();
        }

        worker.begin ("effProcessEvents and processReplacing");
        dispatch (effect, effProcessEvents, 0, 0, events.get());
        processBlock (effect, outputs, frames);

        std::string kind;
        if (auto where = outputs.check (frames, kind); ! where.empty())
            faults.add (kind, "block " + std::to_string (block) + ", " + where);
        worker.done();

        // Roughly four times real time: the other threads get their turns on a
        // small machine, and loads and restores still land mid-stream.
        std::this_thread::sleep_for (std::chrono::microseconds ((int64_t) (frames * 250000.0 / sampleRate)));
    }

    worker.begin ("stopping");
    stopProcessing (effect);
    worker.done();
}

//==============================================================================
// The library thread: slots get good copies, damaged copies (some written in
// two steps, as a slow copy is seen half way) or are removed.
void churnLibrary (const Library& library, std::atomic<bool>& stop, Worker& worker, uint64_t seed)
{
    std::mt19937_64 rng (seed);
    while (! stop)
    {
        const fs::path& slot = library.slots[rng() % library.slots.size()];
        Bytes bytes = library.stableBytes[rng() % library.stableBytes.size()];
        std::error_code ignored;
        switch (rng() % 4)
        {
            case 0:
                worker.begin ("removing an instrument file");
                fs::remove (slot, ignored);
                break;
            case 1:
                worker.begin ("writing a copy of an instrument");
                writeFile (slot, bytes.data(), bytes.size());
                break;
            case 2:
            {
                worker.begin ("writing a copy in two steps");
                const size_t half = bytes.size() / 2;
                std::ofstream out (slot, std::ios::binary | std::ios::trunc);
                out.write (bytes.data(), (std::streamsize) half);
                out.flush();
                std::this_thread::sleep_for (std::chrono::milliseconds (rng() % 20));
                out.write (bytes.data() + half, (std::streamsize) (bytes.size() - half));
                break;
            }
            default:
                worker.begin ("writing a damaged instrument");
                damage (bytes, rng);
                writeFile (slot, bytes.data(), bytes.size());
                break;
        }
        worker.done();
        std::this_thread::sleep_for (std::chrono::milliseconds (5 + rng() % 40));
    }
}

//==============================================================================
// The host thread: everything a host and its user do to an instance besides
// playing it.
class HostSession
{
public:
    HostSession (AEffect* e, const PluginModule& m, const Library& l, Vst2HostWindow* w,
                 Worker& wk, Faults& f, uint64_t seed)
        : effect (e), module (m), library (l), window (w), worker (wk), faults (f), rng (seed)
    {
    }

    void run (std::atomic<bool>& stop)
    {
        while (! stop)
        {
            step();
            if (editorOpen)
                idleEditor();
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 3000));
        }

        if (editorOpen)
            closeEditor();
        // The chunks saved last restore too.
        while (! unverified.empty())
        {
            restoreAndVerify (unverified.front());
            unverified.pop_front();
        }
    }

    void printSummary() const
    {
        std::printf ("host session: %llu program changes, %llu chunks saved (%llu given back unchanged), %llu restores checked, %llu damaged "
                     "and %llu foreign chunks, %llu parameter changes, %llu window openings, %llu second instances\n",
                     (unsigned long long) programChanges, (unsigned long long) chunksSaved, (unsigned long long) echoes,
                     (unsigned long long) restoresChecked, (unsigned long long) damagedChunks,
                     (unsigned long long) foreignChunks, (unsigned long long) parameterChanges,
                     (unsigned long long) editorOpenings, (unsigned long long) secondInstances);
    }

private:
    void step()
    {
        switch (rng() % 20)
        {
            case 0: case 1: case 2:         changeProgram(); break;
            case 3: case 4: case 5:         save(); break;
            case 6: case 7:                 restoreOldest(); break;
            case 8: case 9: case 10:        restoreDamaged(); break;
            case 11: case 12:               restoreForeign(); break;
            case 13: case 14: case 15:      changeParameters(); break;
            case 16: case 17:               toggleEditor(); break;
            case 18:                        if (rng() % 4 == 0) openSecondInstance(); break;
            default:                        readDescriptions(); break;
        }
    }

    void changeProgram()
    {
        worker.begin ("effSetProgram");
        const int programs = effect->numPrograms;
        const int program = (int) (rng() % (uint64_t) (programs + 4)) - 2;
        dispatch (effect, effSetProgram, 0, program);
        lastRestored = "program " + std::to_string (program);
        ++programChanges;
        worker.done();

        worker.begin ("effGetProgram and program names");
        dispatch (effect, effGetProgram);
        char name[256] = {};
        dispatch (effect, effGetProgramName, 0, 0, name);
        checkString (name, kVstMaxProgNameLen, "effGetProgramName");
        std::memset (name, 0, sizeof name);
        dispatch (effect, effGetProgramNameIndexed, (VstInt32) (rng() % (uint64_t) (programs + 2)), 0, name);
        checkString (name, kVstMaxProgNameLen, "effGetProgramNameIndexed");
        worker.done();
    }

    // Saves the state and checks it is whole and finite; chunks of the stable
    // instruments are kept to be restored later.
    void save()
    {
        worker.begin ("effGetChunk");
        Bytes bytes = saveChunk (effect);
        ++chunksSaved;
        worker.done();

        if (bytes.empty())
            return faults.add ("effGetChunk returned no state", "last restored: " + lastRestored);
        // While a load is on its way, or after one failed, the instance may hand back
        // the chunk it was given, unchanged: the host's own data, nothing lost.
        if (wasGiven (bytes))
        {
            ++echoes;
            return;
        }
        const auto chunk = StateChunk::parse (bytes);
        if (! chunk)
        {
            faults.add ("saved chunk malformed", describeMalformed (bytes) + "; last restored: " + lastRestored);
            return;
        }
        if (! chunk->path.empty() && ! library.isInstrument (chunk->path))
            faults.add ("saved state names a loaded file that is no instrument", chunk->path + "; last restored: " + lastRestored);
        if (auto field = firstNonFiniteField (*chunk); ! field.empty())
            faults.add ("saved chunk carries a non-finite value", field + " of " + chunk->path + "; last restored: " + lastRestored);

        if (! chunk->path.empty())
            pool.push_back (bytes);
        if (pool.size() > 16)
            pool.pop_front();
        if (library.stableProgram (chunk->path) >= 0)
        {
            unverified.push_back (std::move (bytes));
            if (unverified.size() > 8)
                restoreOldest();
        }
    }

    void restoreOldest()
    {
        if (unverified.empty())
            return;
        restoreAndVerify (unverified.front());
        unverified.pop_front();
    }

    // Restores a chunk of a stable instrument and waits until that instrument is
    // the current program and a saved state names it again.
    void restoreAndVerify (Bytes bytes)
    {
        const auto chunk = StateChunk::parse (bytes);
        const int program = library.stableProgram (chunk->path);
        worker.begin ("effSetChunk (good chunk)");
        give (bytes, (int) (rng() % 8 == 0)); // now and then as a program chunk
        lastRestored = "good chunk of " + chunk->path;
        worker.done();

        int reportedProgram = -1;
        std::string reportedPath = "nothing";
        const auto deadline = Clock::now() + restoreDeadline;
        while (Clock::now() < deadline)
        {
            worker.begin ("effGetProgram and effGetChunk, waiting for a restore");
            reportedProgram = (int) dispatch (effect, effGetProgram);
            const Bytes saved = saveChunk (effect);
            const auto now = StateChunk::parse (saved);
            reportedPath = now ? now->path : "a malformed chunk";
            if (reportedProgram == program && now && now->path == chunk->path)
            {
                if (now->groupCount != chunk->groupCount)
                    faults.add ("restored instrument has another group count", chunk->path);
                ++restoresChecked;
                worker.done();
                return;
            }
            if (editorOpen)
                idleEditor();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        faults.add ("saved chunk did not restore", "saved with " + chunk->path + " (program " + std::to_string (program)
                    + "); after " + std::to_string (restoreDeadline.count()) + " s the program is "
                    + std::to_string (reportedProgram) + " and the state names " + reportedPath);
    }

    // Hands the instance a chunk, remembering it to recognise it when it comes back.
    void give (Bytes& bytes, int index = 0)
    {
        given.push_back (std::hash<std::string_view> {} (std::string_view (bytes.data(), bytes.size())));
        if (given.size() > 256)
            given.pop_front();
        restoreChunk (effect, bytes, index);
    }

    bool wasGiven (const Bytes& bytes) const
    {
        const auto hash = std::hash<std::string_view> {} (std::string_view (bytes.data(), bytes.size()));
        return std::find (given.begin(), given.end(), hash) != given.end();
    }

    void restoreDamaged()
    {
        if (pool.empty())
            return save();
        Bytes bytes = pool[rng() % pool.size()];
        auto chunk = StateChunk::parse (bytes);
        std::string what;
        switch (rng() % 7)
        {
            case 0:
                what = damage (bytes, rng);
                break;
            case 1:
            {
                // The floats the instance applies, and a few around them.
                static constexpr float specials[] { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                                    1.0e30f, -1.0e30f, 1.0e-40f };
                for (int i = 1 + (int) (rng() % 4); i > 0; --i)
                {
                    const auto& field = settingsFloats[rng() % std::size (settingsFloats)];
                    const float value = specials[rng() % std::size (specials)];
                    std::memcpy (bytes.data() + chunk->blockOffset() + field.offset, &value, sizeof value);
                    what += std::string ("settings.") + field.name + " = " + std::to_string (value) + "; ";
                }
                break;
            }
            case 2:
            {
                if (chunk->groupCount == 0)
                    return;
                static constexpr float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                    -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
                for (int i = 1 + (int) (rng() % 4); i > 0; --i)
                {
                    const size_t group = rng() % (size_t) chunk->groupCount;
                    const auto& field = groupFloats[rng() % std::size (groupFloats)];
                    const float value = specials[rng() % std::size (specials)];
                    std::memcpy (bytes.data() + chunk->groupOffset (group) + field.offset, &value, sizeof value);
                    what += "group " + std::to_string (group) + "." + field.name + " = " + std::to_string (value) + "; ";
                }
                break;
            }
            case 3:
            {
                // Integer fields of the settings and the groups: out of every range.
                static constexpr int32_t wild[] { INT32_MIN, -1, 3, 17, 128, 1000, INT32_MAX };
                for (int i = 1 + (int) (rng() % 4); i > 0; --i)
                {
                    // Any word of the fields a restore applies (as floats these are NaN, huge or tiny).
                    const bool inGroup = chunk->groupCount > 0 && (rng() & 1) != 0;
                    const size_t group = inGroup ? rng() % (size_t) chunk->groupCount : 0;
                    const size_t field = inGroup ? 4 * (rng() % 24) : 32 + 4 * (rng() % 40);
                    const int32_t value = wild[rng() % std::size (wild)];
                    std::memcpy (bytes.data() + (inGroup ? chunk->groupOffset (group) : chunk->blockOffset()) + field, &value, sizeof value);
                    what += (inGroup ? "group " + std::to_string (group) + " word at " : std::string ("settings word at "))
                          + std::to_string (field) + " = " + std::to_string (value) + "; ";
                }
                break;
            }
            case 4:
            {
                static constexpr int32_t wild[] { INT32_MIN, -2, -1, 1000, INT32_MAX };
                const int32_t value = (rng() & 1) != 0 ? wild[rng() % std::size (wild)] : chunk->groupCount + ((rng() & 1) != 0 ? 1 : -1);
                const size_t offset = chunk->groupCountOffset() + 4 * (rng() % 2);
                std::memcpy (bytes.data() + offset, &value, sizeof value);
                what = ((offset == chunk->groupCountOffset()) ? "group count = " : "selected group = ") + std::to_string (value);
                break;
            }
            case 5:
            {
                // Whole records, cut at a record boundary or in the middle of one.
                bytes.resize (chunk->groupOffset (0) + rng() % (bytes.size() - chunk->groupOffset (0) + 1));
                what = "cut to " + std::to_string (bytes.size()) + " bytes";
                break;
            }
            default:
                for (int i = 0; i < 100; ++i)
                    bytes.push_back ((char) rng());
                what = "100 bytes of noise appended";
                break;
        }

        worker.begin ("effSetChunk (damaged chunk)");
        give (bytes);
        lastRestored = "damaged chunk of " + chunk->path + ": " + what;
        ++damagedChunks;
        worker.done();
    }

    static std::string describeMalformed (const Bytes& bytes)
    {
        std::string text = std::to_string (bytes.size()) + " bytes";
        const auto nul = std::find (bytes.begin(), bytes.end(), '\0');
        if (nul == bytes.end())
            return text + ", no NUL";
        const size_t block = (size_t) (nul - bytes.begin()) + 1;
        text += ", path of " + std::to_string (block - 1) + " bytes";
        if (bytes.size() < block + StateChunk::fixedBlockSize)
            return text + ", too short for the settings";
        int32_t groups = 0;
        std::memcpy (&groups, bytes.data() + block + sizeof (InstrumentSettings), 4);
        return text + ", group count " + std::to_string (groups) + " (whole would be "
             + std::to_string (block + StateChunk::fixedBlockSize + (size_t) std::max (groups, 0) * sizeof (GroupRecord)) + " bytes)";
    }

    void restoreForeign()
    {
        Bytes bytes;
        auto withPath = [this] (const std::string& path)
        {
            Bytes b (path.begin(), path.end());
            b.push_back (0);
            if (! pool.empty())
            {
                const Bytes& good = pool[rng() % pool.size()];
                const auto nul = std::find (good.begin(), good.end(), '\0');
                b.insert (b.end(), nul + 1, good.end());
            }
            return b;
        };
        switch (rng() % 9)
        {
            case 0: bytes.resize (1 + rng() % 4096); for (auto& b : bytes) b = (char) rng(); break;
            case 1: bytes.assign (1, 0); break;
            case 2: bytes.assign (1 << 20, 'A'); break; // a huge path without its end
            case 3: bytes = withPath (std::string (5000, 'a')); break;
            case 4: bytes = withPath ("/dev/zero"); break;
            case 5: bytes = withPath (library.folder.string()); break;
            case 6: bytes = withPath ((library.folder.parent_path() / "KX-17.so").string()); break;
            case 7: bytes = withPath ((library.folder / "no such instrument.ose").string()); break;
            default:
                // Nothing at all, the way some hosts restore an empty project.
                worker.begin ("effSetChunk (empty)");
                dispatch (effect, effSetChunk, 0, 0, nullptr);
                ++foreignChunks;
                worker.done();
                return;
        }
        worker.begin ("effSetChunk (foreign chunk)");
        give (bytes);
        lastRestored = "foreign chunk of " + std::to_string (bytes.size()) + " bytes";
        ++foreignChunks;
        worker.done();
    }

    // Automation, also with values a careless host sends, then what every
    // parameter reads back: the host sees the plug-in's truth, within 0..1.
    void changeParameters()
    {
        const int parameters = effect->numParams;
        if (parameters <= 0)
            return;
        worker.begin ("setParameter");
        for (int i = 1 + (int) (rng() % 8); i > 0; --i)
        {
            const int index = (int) (rng() % (uint64_t) parameters);
            float value = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
            switch (rng() % 10)
            {
                case 0: value = (float) (rng() & 1); break;
                case 1:
                {
                    static constexpr float careless[] { -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                                                        std::numeric_limits<float>::infinity() };
                    value = careless[rng() % std::size (careless)];
                    break;
                }
                default: break;
            }
            effect->setParameter (effect, index, value);
            ++parameterChanges;
        }
        worker.done();

        worker.begin ("getParameter of every parameter");
        for (int index = 0; index < parameters; ++index)
        {
            const float value = effect->getParameter (effect, index);
            if (! (value >= 0.0f && value <= 1.0f))
                faults.add ("parameter value outside 0..1", "parameter " + std::to_string (index) + " reads " + std::to_string (value));
        }
        worker.done();
    }

    void readDescriptions()
    {
        const int parameters = effect->numParams;
        if (parameters <= 0)
            return;
        worker.begin ("parameter names and texts");
        const int index = (int) (rng() % (uint64_t) parameters);
        for (VstInt32 opcode : { effGetParamName, effGetParamLabel, effGetParamDisplay })
        {
            char text[256] = {};
            dispatch (effect, opcode, index, 0, text);
            checkString (text, 64, "parameter text");
        }
        worker.done();
    }

    void toggleEditor()
    {
        if (window == nullptr)
            return;
        if (editorOpen)
            return closeEditor();
        worker.begin ("effEditGetRect and effEditOpen");
        ERect* rect = nullptr;
        dispatch (effect, effEditGetRect, 0, 0, &rect);
        editorOpen = dispatch (effect, effEditOpen, 0, 0, window->handle()) != 0;
        if (! editorOpen)
            faults.add ("window does not open", "effEditOpen answered 0");
        ++editorOpenings;
        worker.done();
    }

    void closeEditor()
    {
        worker.begin ("effEditClose");
        dispatch (effect, effEditClose);
        editorOpen = false;
        worker.done();
    }

    void idleEditor()
    {
        worker.begin ("effEditIdle");
        dispatch (effect, effEditIdle);
        worker.done();
    }

    // A second instance scans the library as it is now, takes a saved state of
    // the first, plays a little and closes, all while the first one goes on.
    void openSecondInstance()
    {
        worker.begin ("opening a second instance");
        AEffect* other = module.open();
        worker.done();
        if (other == nullptr)
            return faults.add ("second instance does not open", "VSTPluginMain or effOpen failed");
        ++secondInstances;

        worker.begin ("second instance: restore and play");
        if (other->numPrograms < 1 + (int) library.stable.size())
            faults.add ("second instance misses stable instruments", std::to_string (other->numPrograms) + " programs");
        if (! pool.empty())
        {
            Bytes bytes = pool[rng() % pool.size()];
            restoreChunk (other, bytes);
        }
        startProcessing (other, (float) defaultSampleRate);
        Outputs outputs;
        EventList events;
        for (int block = 0; block < 8; ++block)
        {
            events.clear();
            if (block == 0)
                events.add (0, 0x90, 60, 100);
            dispatch (other, effProcessEvents, 0, 0, events.get());
            processBlock (other, outputs, 512);
            std::string kind;
            if (auto where = outputs.check (512, kind); ! where.empty())
                faults.add (kind + " (second instance)", where);
        }
        stopProcessing (other);
        worker.done();

        worker.begin ("closing the second instance");
        close (other);
        worker.done();
    }

    void checkString (const char* text, size_t limit, const char* what)
    {
        if (strnlen (text, 256) >= limit)
            faults.add (std::string (what) + " longer than the interface allows", text);
    }

    AEffect* effect;
    const PluginModule& module;
    const Library& library;
    Vst2HostWindow* window;
    Worker& worker;
    Faults& faults;
    std::mt19937_64 rng;

    std::deque<Bytes> pool;        // recent chunks with a path, to damage and to hand to other instances
    std::deque<Bytes> unverified;  // chunks of stable instruments not yet restored
    std::deque<size_t> given;      // hashes of the chunks handed to the instance lately
    bool editorOpen = false;
    std::string lastRestored = "nothing"; // the last state change asked for, for the fault reports

    uint64_t programChanges = 0, chunksSaved = 0, echoes = 0, restoresChecked = 0, damagedChunks = 0, foreignChunks = 0,
             parameterChanges = 0, editorOpenings = 0, secondInstances = 0;
};

} // namespace

//==============================================================================
TEST (Vst2HostTorture, ThreeThreadsPlayChangeStateAndLibrary)
{
    Installation installation;
    ASSERT_TRUE (installation.isReady()) << "cannot set up " << installation.folder();
    installation.useOwnHome();
    Library library;
    const auto made = makeLibrary (installation, library);
    ASSERT_TRUE (made.empty()) << made;

    const uint64_t seed = tortureSeed();
    const int seconds = tortureSeconds();
    std::printf ("torture: %d s, seed %llu (KX17_TORTURE_SEED repeats it)\n", seconds, (unsigned long long) seed);

    std::unique_ptr<Vst2HostWindow> window;
    if (wantsDisplay())
    {
        window = std::make_unique<Vst2HostWindow>();
        if (! window->open (1200, 800))
            window.reset();
    }
    std::printf ("torture: %s\n", window != nullptr ? "with the window" : "without a display, no window");
    std::fflush (stdout); // before anything can crash

    {
        PluginModule module (installation.plugin().string());
        ASSERT_TRUE (module.isLoaded()) << module.error();
        AEffect* effect = module.open();
        ASSERT_NE (effect, nullptr);
        // Damaged slots the scan cannot read are left out of the programs.
        EXPECT_GE (effect->numPrograms, 1 + (int) library.stable.size());

        Faults faults;
        std::atomic<bool> stop { false };
        Worker audio ("audio"), host ("host"), files ("library");
        HostSession session (effect, module, library, window.get(), host, faults, seed + 1);
        std::atomic<bool> audioStopped { false };

        auto timer = std::thread ([&stop, seconds]
        {
            const auto end = Clock::now() + std::chrono::seconds (seconds);
            while (! stop && Clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            stop = true;
        });

        runWatched ({
            { &audio, [&] { playAudio (effect, stop, audio, faults, seed); audioStopped = true; } },
            { &files, [&] { churnLibrary (library, stop, files, seed + 2); } },
            { &host, [&]
                {
                    session.run (stop);
                    // The instance closes once the audio has stopped, as a host closes it.
                    host.begin ("waiting for the audio thread to stop");
                    while (! audioStopped)
                        std::this_thread::sleep_for (std::chrono::milliseconds (5));
                    host.begin ("effClose");
                    close (effect);
                    host.done();
                } },
        });
        timer.join();

        session.printSummary();
        std::printf ("audio: %llu blocks; library: %llu file changes\n", (unsigned long long) audio.steps.load(),
                     (unsigned long long) files.steps.load());
        faults.report();
    }
    if (window != nullptr)
    {
        EXPECT_EQ (Vst2HostWindow::errorCount(), 0) << "X requests the window system refused: " << window->describeErrors();
    }
}

//==============================================================================
// A host opens a fresh instance and closes it again at once, as when scanning
// or when a project is closed while loading. The library's first instrument
// names a sample that is not there: the load that starts with the instance
// waits on that lookup, and neither opening nor closing may wait on it.
TEST (Vst2HostOpenClose, FreshInstanceWithAMissingSampleOpensAndClosesWithinASecond)
{
    Installation installation;
    ASSERT_TRUE (installation.isReady()) << "cannot set up " << installation.folder();
    installation.useOwnHome();

    const fs::path library = installation.library();
    fs::create_directories (library / "gone");
    fs::create_directories (library / "samples");
    // Named apart from every other sample, so no search below the library finds it.
    ASSERT_TRUE (writeToneWave (library / "gone" / "vanished.wav", 220.0, 4410, 0.5));
    ASSERT_TRUE (writeToneWave (library / "samples" / "tone.wav", 220.0, 4410, 0.5));
    for (auto [file, sample] : { std::pair { "A Missing.ose", "gone/vanished.wav" }, std::pair { "B Present.ose", "samples/tone.wav" } })
    {
        const fs::path description = installation.folder() / "description.json";
        ASSERT_TRUE (writeFile (description, std::string (R"({ "name": "I", "vendor": "Tests", "settings": { "streaming": 0 },
            "groups": [ { "name": "G", "zones": [ { "sampleName": ")") + (library / sample).string() + R"(" } ] } ] })"));
        const auto failed = packInstrument (description, library / file);
        ASSERT_TRUE (failed.empty()) << failed;
    }
    // The sample goes missing after the instrument was written.
    fs::remove_all (library / "gone");

    PluginModule module (installation.plugin().string());
    ASSERT_TRUE (module.isLoaded()) << module.error();

    Faults faults;
    Worker worker ("open and close");
    runWatched ({ { &worker, [&]
    {
        // Closed at once, and after the load had time to reach the missing sample.
        for (int pauseMs : { 0, 0, 0, 20, 100, 300 })
        {
            worker.begin ("VSTPluginMain and effOpen");
            const auto openStart = Clock::now();
            AEffect* effect = module.open();
            const auto opened = Clock::now();
            worker.done();
            if (effect == nullptr)
                return faults.add ("instance does not open", "VSTPluginMain or effOpen failed");

            std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));

            worker.begin ("effClose");
            const auto closeStart = Clock::now();
            close (effect);
            const auto closed = Clock::now();
            worker.done();

            const auto took = std::chrono::duration_cast<std::chrono::milliseconds> ((opened - openStart) + (closed - closeStart));
            // The promise is a second; a waiting close took 10 s and more. The limit
            // leaves room for a machine busy with other tests, never for a wait.
            if (took > std::chrono::seconds (5))
                faults.add ("open and close took longer than five seconds",
                            std::to_string (took.count()) + " ms (open " + std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (opened - openStart).count())
                            + " ms, close " + std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (closed - closeStart).count())
                            + " ms) with a pause of " + std::to_string (pauseMs) + " ms between");
        }
    } } });
    faults.report();
}

//==============================================================================
// Hosts find the library's entry under either of its two names. An instance
// from either goes through the same guarded dispatcher: the framework's own
// entries would hand out instances whose close is not guarded.
TEST (Vst2HostOpenClose, BothEntrySymbolsHandOutGuardedInstances)
{
    Installation installation;
    ASSERT_TRUE (installation.isReady()) << "cannot set up " << installation.folder();
    installation.useOwnHome();
    PluginModule module (installation.plugin().string());
    ASSERT_TRUE (module.isLoaded()) << module.error();
    // The module's own handle, counted once more.
    void* handle = dlopen (installation.plugin().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE (handle, nullptr);

    using EntryPoint = AEffect* (VSTCALLBACK*) (audioMasterCallback);
    std::vector<AEffect*> effects;
    for (const char* symbol : { "VSTPluginMain", "main" })
    {
        const auto entry = reinterpret_cast<EntryPoint> (dlsym (handle, symbol));
        AEffect* effect = entry != nullptr ? entry (&Host::callback) : nullptr;
        EXPECT_TRUE (effect != nullptr && effect->magic == kEffectMagic) << "no instance from " << symbol;
        if (effect == nullptr || effect->magic != kEffectMagic)
            continue;
        dispatch (effect, effOpen);
        effects.push_back (effect);
    }
    if (effects.size() == 2)
    {
        EXPECT_EQ (effects[0]->dispatcher, effects[1]->dispatcher) << "\"main\" bypasses VSTPluginMain's guard";
    }
    for (AEffect* effect : effects)
        close (effect);
    dlclose (handle);
}

//==============================================================================
// While a window is open the host drives the framework's event loop: the host's
// thread runs the plug-in's messages only when it calls in. A close from another
// thread must not wait for the host's thread, which may itself be waiting for the
// close, as it does here without calling in. Another instance is closed that way,
// and then the one with the window open.
TEST (Vst2HostOpenClose, CloseFromAnotherThreadWhileTheHostDrivesTheLoopAndWaits)
{
    Vst2HostWindow window;
    if (! wantsDisplay() || ! window.open (1200, 800))
        GTEST_SKIP() << "needs a display";
    Installation installation;
    ASSERT_TRUE (installation.isReady()) << "cannot set up " << installation.folder();
    installation.useOwnHome();
    PluginModule module (installation.plugin().string());
    ASSERT_TRUE (module.isLoaded()) << module.error();

    Faults faults;
    Worker host ("host");
    runWatched ({ { &host, [&]
    {
        for (const bool closeTheWindowedOne : { false, true })
        {
            host.begin ("opening an instance with its window, and another one");
            AEffect* windowed = module.open();
            AEffect* other = module.open();
            if (windowed == nullptr || other == nullptr)
            {
                for (AEffect* effect : { windowed, other })
                    if (effect != nullptr)
                        close (effect);
                return faults.add ("instance does not open", "VSTPluginMain or effOpen failed");
            }
            ERect* rect = nullptr;
            dispatch (windowed, effEditGetRect, 0, 0, &rect);
            if (dispatch (windowed, effEditOpen, 0, 0, window.handle()) == 0)
                faults.add ("window does not open", "effEditOpen answered 0");
            for (int idle = 0; idle < 10; ++idle)
                dispatch (windowed, effEditIdle);
            host.done();

            AEffect* closing = closeTheWindowedOne ? windowed : other;
            host.begin (closeTheWindowedOne ? "closing the instance with the window from another thread"
                                            : "closing another instance from another thread");
            std::thread ([closing] { close (closing); }).join();
            host.done();

            host.begin ("closing the other on the host's thread");
            if (closeTheWindowedOne)
            {
                close (other);
            }
            else
            {
                dispatch (windowed, effEditIdle);
                dispatch (windowed, effEditClose);
                close (windowed);
            }
            host.done();
        }
    } } });
    faults.report();
    EXPECT_EQ (Vst2HostWindow::errorCount(), 0) << "X requests the window system refused: " << window.describeErrors();
}
