// Loads the built KX-17 VST 2 library the way a host does and drives it
// through the binary interface only: our own interface headers, dlopen and the
// standard library, no JUCE. This checks what a host actually sees, including
// the parts JUCE's wrapper adds around our processor.
//
// The host, the module loader and the private installation are the shared test
// host's (Vst2Host.h), as in the torture test.

#include "Vst2Host.h"
#include "Vst2HostWindow.h"
#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <thread>

namespace
{
using namespace vst2host;

constexpr int kBlockSize = 512;
constexpr VstInt32 kUniqueId = ('K' << 24) | ('X' << 16) | ('1' << 8) | '7';
static_assert (kUniqueId == 1264070967);

// Threads in this process, from /proc.
int countThreads()
{
    int count = 0;

    if (DIR* dir = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

// A thread that was just joined can linger in /proc for a moment (longer on a busy
// machine: the deadline only guards against a hang).
int waitForThreadCount (int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    int count = countThreads();

    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        count = countThreads();
    }

    return count;
}

std::string getString (AEffect* effect, VstInt32 opcode)
{
    // Far larger than the interface's limits, so an over-long answer shows up
    // as a failed length check instead of a corrupted stack.
    char buffer[256];
    std::memset (buffer, 0, sizeof (buffer));
    dispatch (effect, opcode, 0, 0, buffer);
    return std::string (buffer);
}

//==============================================================================
// Output buffers the plug-in writes to. Every block starts out filled with a
// value no correct plug-in produces by accident, so a channel the plug-in
// fails to overwrite is caught.
struct OutputBuffers
{
    static constexpr float garbage = 0.5f;

    OutputBuffers() : data ((size_t) numOutputs, std::vector<float> ((size_t) kBlockSize))
    {
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    void fillWithGarbage()
    {
        for (auto& channel : data)
            std::fill (channel.begin(), channel.end(), garbage);
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

void process (AEffect* effect, OutputBuffers& outputs, int numFrames)
{
    float* noInputs[1] = { nullptr };
    outputs.fillWithGarbage();

    Host::inAudioCallback = true;
    effect->processReplacing (effect, noInputs, outputs.pointers.data(), numFrames);
    Host::inAudioCallback = false;

    Host::advance (numFrames);
}

void expectFiniteOutput (const OutputBuffers& outputs, int numFrames)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        for (int i = 0; i < numFrames; ++i)
            if (! std::isfinite (outputs.data[(size_t) ch][(size_t) i]))
            {
                ADD_FAILURE() << "non-finite sample on output " << ch << " at frame " << i;
                return;
            }
}

// The engine behind the plug-in is still a stub that renders nothing: any
// non-zero sample (including garbage left in place) is a fault for now.
// Relax this to a level bound once the engine makes sound.
void expectAllOutputsSilent (const OutputBuffers& outputs, int numFrames)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        for (int i = 0; i < numFrames; ++i)
            if (outputs.data[(size_t) ch][(size_t) i] != 0.0f)
            {
                ADD_FAILURE() << "output " << ch << " frame " << i << " is "
                              << outputs.data[(size_t) ch][(size_t) i] << ", expected silence";
                return;
            }
}

//==============================================================================
// Resume / suspend the way hosts do it around a run of processing.
void startProcessing (AEffect* effect)
{
    dispatch (effect, effSetSampleRate, 0, 0, nullptr, (float) defaultSampleRate);
    dispatch (effect, effSetBlockSize, 0, kBlockSize);
    dispatch (effect, effMainsChanged, 0, 1);
    dispatch (effect, effStartProcess);
}

void stopProcessing (AEffect* effect)
{
    dispatch (effect, effStopProcess);
    dispatch (effect, effMainsChanged, 0, 0);
}

class Vst2HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Host::reset();
        ASSERT_TRUE (module.isLoaded()) << "cannot load " << KX17_VST_PATH << ": " << module.error();
    }

    // Instances a failed assertion left open are closed here, before the
    // module is unloaded.
    void TearDown() override
    {
        while (! openEffects.empty())
            closeEffect (openEffects.back());
    }

    // Creates and opens an instance; null when that fails.
    AEffect* openEffect()
    {
        AEffect* effect = module.open();

        if (effect != nullptr)
            openEffects.push_back (effect);

        return effect;
    }

    void closeEffect (AEffect* effect)
    {
        openEffects.erase (std::remove (openEffects.begin(), openEffects.end(), effect), openEffects.end());
        close (effect);
    }

    // It is unloaded again when the test ends, after every instance it created has
    // been closed (TearDown sees to that even when an assertion fails). JUCE's
    // wrapper keeps a message thread running while any instance is alive and joins
    // it when the last one is closed, so by the time of dlclose no thread runs code
    // from the library; it exports nothing that would pin it in memory, so the next
    // test loads it afresh, like a host loading a plug-in it scanned earlier.
    PluginModule module { KX17_VST_PATH };
    std::vector<AEffect*> openEffects;
};

//==============================================================================
// What a plug-in scanner reads: the AEffect fields and the descriptive opcodes.
TEST_F (Vst2HostTest, IdentityAsSeenByAScanner)
{
    AEffect* effect = openEffect();
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->magic, kEffectMagic);
    ASSERT_NE (effect->dispatcher, nullptr);

    EXPECT_TRUE (Host::wasCalledWith (audioMasterVersion));

    EXPECT_EQ (effect->uniqueID, kUniqueId);
    EXPECT_EQ (effect->numInputs, 0);
    EXPECT_EQ (effect->numOutputs, numOutputs);
    EXPECT_GE (effect->numPrograms, 1);
    EXPECT_NE (effect->processReplacing, nullptr);
    EXPECT_NE (effect->setParameter, nullptr);
    EXPECT_NE (effect->getParameter, nullptr);

    for (VstInt32 flag : { effFlagsIsSynth, effFlagsHasEditor, effFlagsProgramChunks, effFlagsCanReplacing })
        EXPECT_NE (effect->flags & flag, 0) << "missing flag " << flag;

    // Names must also fit the buffer sizes the interface promises hosts.
    const std::string name = getString (effect, effGetEffectName);
    const std::string vendor = getString (effect, effGetVendorString);
    const std::string product = getString (effect, effGetProductString);
    EXPECT_EQ (name, "KX-17");
    EXPECT_EQ (vendor, "Vostrel");
    EXPECT_EQ (product, "KX-17");
    EXPECT_LT (name.size(), (size_t) kVstMaxEffectNameLen);
    EXPECT_LT (vendor.size(), (size_t) kVstMaxVendorStrLen);
    EXPECT_LT (product.size(), (size_t) kVstMaxProductStrLen);

    EXPECT_EQ (dispatch (effect, effGetVendorVersion), 0x20901);
    EXPECT_EQ (dispatch (effect, effGetVstVersion), 2400);
    EXPECT_EQ (dispatch (effect, effGetPlugCategory), (VstIntPtr) kPlugCategSynth);

    struct CanDoCase { const char* what; bool expectYes; };
    for (const auto& c : { CanDoCase { "receiveVstMidiEvent", true },
                           CanDoCase { "receiveVstEvents", true },
                           CanDoCase { "kx17NoSuchCapability", false } })
        EXPECT_EQ (dispatch (effect, effCanDo, 0, 0, const_cast<char*> (c.what)) > 0, c.expectYes) << c.what;

    // 16 stereo outputs: even pins start a pair, odd pins end one.
    for (int pin : { 0, 1, 30, 31 })
    {
        VstPinProperties props;
        std::memset (&props, 0x55, sizeof (props));

        ASSERT_EQ (dispatch (effect, effGetOutputProperties, pin, 0, &props), 1) << "output " << pin;
        EXPECT_NE (props.flags & kVstPinIsActive, 0) << "output " << pin;
        EXPECT_EQ ((props.flags & kVstPinIsStereo) != 0, pin % 2 == 0) << "output " << pin;
        EXPECT_EQ (props.arrangementType, kSpeakerArrStereo) << "output " << pin;

        const auto labelLength = strnlen (props.label, sizeof (props.label));
        EXPECT_GT (labelLength, 0u) << "output " << pin;
        EXPECT_LT (labelLength, sizeof (props.label)) << "output " << pin << " label not terminated";
    }

    VstPinProperties props {};
    EXPECT_EQ (dispatch (effect, effGetOutputProperties, numOutputs, 0, &props), 0) << "pin past the last output";
    EXPECT_EQ (dispatch (effect, effGetInputProperties, 0, 0, &props), 0) << "an instrument has no inputs";

    closeEffect (effect);
}

//==============================================================================
// A full session: resume, MIDI in, several blocks of audio, state saved and
// restored (also from bad data), suspend and close.
TEST_F (Vst2HostTest, LifecycleWithProcessingAndStateChunk)
{
    AEffect* effect = openEffect();
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->magic, kEffectMagic);

    startProcessing (effect);

    OutputBuffers outputs;

    // Note on at the start of the block, an identity request sysex in the
    // middle, note off later on. Plug-ins must take sysex without trouble even
    // if they ignore it.
    char sysexBytes[] = { (char) 0xf0, 0x7e, 0x7f, 0x06, 0x01, (char) 0xf7 };
    VstMidiSysexEvent sysex {};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof (VstMidiSysexEvent);
    sysex.deltaFrames = 100;
    sysex.dumpBytes = sizeof (sysexBytes);
    sysex.sysexDump = sysexBytes;

    EventList events;
    events.add (0, 0x90, 60, 100);
    events.add (reinterpret_cast<VstEvent*> (&sysex));
    events.add (256, 0x80, 60, 0);

    dispatch (effect, effProcessEvents, 0, 0, events.get());

    // Full blocks, then the shorter and empty blocks hosts send at loop points
    // and when flushing.
    for (int numFrames : { kBlockSize, kBlockSize, 37, 0, kBlockSize, kBlockSize })
    {
        SCOPED_TRACE ("block of " + std::to_string (numFrames) + " frames");
        process (effect, outputs, numFrames);
        expectFiniteOutput (outputs, numFrames);
        expectAllOutputsSilent (outputs, numFrames);

        // Frames past the block must be left alone.
        if (numFrames < kBlockSize)
        {
            EXPECT_EQ (outputs.data[0][(size_t) numFrames], OutputBuffers::garbage);
        }
    }

    // Processing really ran (a suspended plug-in clears its outputs without
    // asking for the transport).
    EXPECT_TRUE (Host::wasCalledWith (audioMasterGetTime));

    // Bank chunk: save, restore, save again. The plug-in owns the memory it
    // hands out, so copy it before calling back in.
    void* chunkData = nullptr;
    const VstIntPtr chunkSize = dispatch (effect, effGetChunk, 0, 0, &chunkData);
    ASSERT_GE (chunkSize, 0);

    std::vector<char> saved;
    if (chunkSize > 0)
    {
        ASSERT_NE (chunkData, nullptr);
        saved.assign (static_cast<char*> (chunkData), static_cast<char*> (chunkData) + chunkSize);
    }

    dispatch (effect, effSetChunk, 0, (VstIntPtr) saved.size(), saved.empty() ? nullptr : saved.data());

    void* againData = nullptr;
    const VstIntPtr againSize = dispatch (effect, effGetChunk, 0, 0, &againData);
    ASSERT_EQ (againSize, chunkSize) << "state changed size after a round trip";
    if (againSize > 0)
    {
        EXPECT_EQ (std::memcmp (againData, saved.data(), saved.size()), 0) << "state changed after a round trip";
    }

    // Damaged or foreign data from a host's project file must not bring the
    // plug-in down, and it must keep processing afterwards.
    std::vector<char> junk (300);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = (char) (i * 37 + 11);

    dispatch (effect, effSetChunk, 0, (VstIntPtr) junk.size(), junk.data());
    dispatch (effect, effSetChunk, 0, 1, junk.data());
    if (! saved.empty())
        dispatch (effect, effSetChunk, 0, (VstIntPtr) saved.size() / 2, saved.data());

    process (effect, outputs, kBlockSize);
    expectFiniteOutput (outputs, kBlockSize);

    stopProcessing (effect);
    closeEffect (effect);
}

//==============================================================================
// Hosts open an instance to scan it, close it, then open it for real, often
// with other instances of the same library alive at the same time.
TEST_F (Vst2HostTest, InstancesOpenAndCloseRepeatedlyInOneProcess)
{
    const int threadsBefore = countThreads();

    {
        AEffect* scanned = openEffect();
        ASSERT_NE (scanned, nullptr);
        ASSERT_EQ (scanned->magic, kEffectMagic);
        EXPECT_EQ (scanned->uniqueID, kUniqueId);
        closeEffect (scanned);
    }

    AEffect* first = openEffect();
    AEffect* second = openEffect();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (first, second);
    ASSERT_NE (first->object, second->object);

    OutputBuffers outputs;
    startProcessing (first);
    startProcessing (second);

    process (first, outputs, kBlockSize);
    expectFiniteOutput (outputs, kBlockSize);
    process (second, outputs, kBlockSize);
    expectFiniteOutput (outputs, kBlockSize);

    // Closing one instance must leave the other fully working.
    stopProcessing (first);
    closeEffect (first);

    for (int block = 0; block < 3; ++block)
    {
        process (second, outputs, kBlockSize);
        expectFiniteOutput (outputs, kBlockSize);
        expectAllOutputsSilent (outputs, kBlockSize);
    }

    stopProcessing (second);
    closeEffect (second);

    // And a fresh instance after all previous ones are gone.
    AEffect* again = openEffect();
    ASSERT_NE (again, nullptr);
    ASSERT_EQ (again->magic, kEffectMagic);
    startProcessing (again);
    process (again, outputs, kBlockSize);
    expectFiniteOutput (outputs, kBlockSize);
    stopProcessing (again);
    closeEffect (again);

    // Hosts unload the library once its last instance is closed: no thread
    // may be left running its code by then.
    EXPECT_EQ (waitForThreadCount (threadsBefore), threadsBefore);
}

//==============================================================================
// The window, as a Linux host shows it: embedded in a window of the host's, with
// the host idling it and audio running on a thread of its own, then closed while
// that audio still runs. Needs a display (the test script provides a virtual one).
TEST_F (Vst2HostTest, EditorEmbedsInAHostWindowAndClosesWhileAudioRuns)
{
    Vst2HostWindow hostWindow;
    if (! hostWindow.open (1200, 800))
        GTEST_SKIP() << "no X display";

    AEffect* effect = openEffect();
    ASSERT_NE (effect, nullptr);
    ASSERT_NE (effect->flags & effFlagsHasEditor, 0);
    startProcessing (effect);

    std::atomic<bool> playing { true };
    std::thread audio ([effect, &playing]
    {
        OutputBuffers outputs;
        for (int block = 0; playing; ++block)
        {
            // Notes and a controller every few blocks: what an open window shows.
            EventList list;
            list.add (0, 0x90, 48 + block % 24, 100);
            list.add (100, 0x80, 48 + block % 24, 0);
            list.add (200, 0xB0, 1, block % 128);
            dispatch (effect, effProcessEvents, 0, 0, list.get());
            process (effect, outputs, kBlockSize);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    ERect* rect = nullptr;
    dispatch (effect, effEditGetRect, 0, 0, &rect);
    ASSERT_NE (rect, nullptr);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);

    EXPECT_NE (dispatch (effect, effEditOpen, 0, 0, hostWindow.handle()), 0);
    int embeddedWidth = 0, embeddedHeight = 0;
    for (int i = 0; i < 3000 && hostWindow.childCount() == 0; ++i)
    {
        dispatch (effect, effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_EQ (hostWindow.childCount(), 1) << "the window embeds itself in the host's";
    // Idled until the embedded window takes the editor's size (a busy machine is slow).
    for (int i = 0; i < 3000; ++i)
    {
        dispatch (effect, effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        hostWindow.firstChildSize (embeddedWidth, embeddedHeight);
        dispatch (effect, effEditGetRect, 0, 0, &rect);
        if (i >= 50 && rect != nullptr && embeddedWidth == rect->right - rect->left && embeddedHeight == rect->bottom - rect->top)
            break;
    }
    hostWindow.firstChildSize (embeddedWidth, embeddedHeight);
    dispatch (effect, effEditGetRect, 0, 0, &rect);
    ASSERT_NE (rect, nullptr);
    EXPECT_EQ (embeddedWidth, rect->right - rect->left);
    EXPECT_EQ (embeddedHeight, rect->bottom - rect->top);

    // Closed and opened again while the audio thread goes on.
    dispatch (effect, effEditClose);
    EXPECT_NE (dispatch (effect, effEditOpen, 0, 0, hostWindow.handle()), 0);
    for (int i = 0; i < 20; ++i)
    {
        dispatch (effect, effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    dispatch (effect, effEditClose);

    playing = false;
    audio.join();
    stopProcessing (effect);
    closeEffect (effect);
    EXPECT_EQ (Vst2HostWindow::errorCount(), 0) << "X requests the window system refused";
}

// Some hosts close an instance without closing its window first. The window goes
// with the instance, on the host's thread, with nothing of it drawn afterwards.
TEST_F (Vst2HostTest, ClosingAnInstanceWithItsWindowOpenTakesTheWindowDown)
{
    Vst2HostWindow hostWindow;
    if (! hostWindow.open (1200, 800))
        GTEST_SKIP() << "no X display";

    for (int round = 0; round < 4; ++round)
    {
        AEffect* effect = openEffect();
        ASSERT_NE (effect, nullptr);
        startProcessing (effect);
        ASSERT_NE (dispatch (effect, effEditOpen, 0, 0, hostWindow.handle()), 0);
        OutputBuffers outputs;
        // Notes keep the meters, and with them the window's repaints, busy.
        for (int block = 0; block < 40; ++block)
        {
            EventList list;
            list.add (0, 0x90, 48 + block % 24, 100);
            dispatch (effect, effProcessEvents, 0, 0, list.get());
            process (effect, outputs, kBlockSize);
            dispatch (effect, effEditIdle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        stopProcessing (effect);
        closeEffect (effect);
    }
    EXPECT_EQ (Vst2HostWindow::errorCount(), 0) << "X requests the window system refused";
}

} // namespace

//==============================================================================
// Programs, automation and the state chunk of a plug-in installed with a library
// of two instruments beside it, as a user installs it.
namespace
{
// The path of the instrument a saved state names, with its gain and group count;
// empty when the state is not whole.
std::string readGainFromChunk (AEffect* effect, float& gainDb, int32_t& groups)
{
    void* data = nullptr;
    const auto size = dispatch (effect, effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    const auto chunk = StateChunk::parse (std::vector<char> (bytes, bytes + size));
    if (! chunk)
        return {};
    gainDb = chunk->settings.gainDb;
    groups = chunk->groupCount;
    return chunk->path;
}

template <typename Condition>
bool eventually (Condition condition)
{
    // Thirty seconds: a guard against a hang, not a speed check.
    for (int i = 0; i < 3000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}
} // namespace

TEST (Vst2HostLibrary, ProgramsAutomationAndStateThroughTheInterface)
{
    Installation installation;
    ASSERT_TRUE (installation.isReady()) << "cannot set up " << installation.folder();
    const fs::path library = installation.library();
    ASSERT_TRUE (writeToneWave (library / "tone.wav", 220.0, 2000, 0.25));
    for (const std::string name : { "Alpha", "Beta" })
    {
        const fs::path description = installation.folder() / (name + ".json");
        ASSERT_TRUE (writeFile (description, R"({ "name": ")" + name + R"(", "vendor": "Tests", "settings": { "streaming": 0 },
                              "groups": [ { "name": "G", "zones": [ { "sampleName": ")" + (library / "tone.wav").string() + R"(" } ] } ] })"));
        const auto failed = packInstrument (description, library / (name + ".ose"));
        ASSERT_TRUE (failed.empty()) << failed;
    }

    {
        PluginModule module (installation.plugin().string());
        ASSERT_TRUE (module.isLoaded()) << module.error();
        Host::reset();
        AEffect* effect = module.open();
        ASSERT_NE (effect, nullptr);

        // The library's two instruments are the programs; the first loads by itself.
        EXPECT_EQ (effect->numPrograms, 2);
        EXPECT_EQ (effect->numParams, 93);
        char name[kVstMaxProgNameLen + 1] = {};
        dispatch (effect, effGetProgramNameIndexed, 1, 0, name);
        EXPECT_STREQ (name, "Beta");
        float gain = 1.0f;
        int32_t groups = 0;
        EXPECT_TRUE (eventually ([&] { return readGainFromChunk (effect, gain, groups).find ("Alpha.ose") != std::string::npos; }));

        dispatch (effect, effSetProgram, 0, 1);
        EXPECT_TRUE (eventually ([&] { return dispatch (effect, effGetProgram) == 1; }));
        EXPECT_NE (readGainFromChunk (effect, gain, groups).find ("Beta.ose"), std::string::npos);

        // Automation: "Gain" is -60..6 dB; the host's 0.5 is -27 dB in the engine.
        char parameterName[64] = {};
        dispatch (effect, effGetParamName, 0, 0, parameterName);
        EXPECT_STREQ (parameterName, "Gain");
        effect->setParameter (effect, 0, 0.5f);
        EXPECT_NEAR (effect->getParameter (effect, 0), 0.5f, 1e-6f);
        readGainFromChunk (effect, gain, groups);
        EXPECT_NEAR (gain, -27.0f, 1e-4f);
        EXPECT_EQ (groups, 1);

        // The chunk taken now brings -27 dB back after the host changes it again.
        void* chunkData = nullptr;
        const auto size = dispatch (effect, effGetChunk, 0, 0, &chunkData);
        const std::vector<char> saved (static_cast<const char*> (chunkData), static_cast<const char*> (chunkData) + size);
        effect->setParameter (effect, 0, 1.0f);
        dispatch (effect, effSetChunk, 0, static_cast<VstIntPtr> (saved.size()), const_cast<char*> (saved.data()));
        EXPECT_TRUE (eventually ([&] { readGainFromChunk (effect, gain, groups); return std::fabs (gain + 27.0f) < 1e-4f; }));

        close (effect);
    }
}
