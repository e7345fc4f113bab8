#pragma once

// A small VST 2 host for tests that load the built KX-17 library through the
// binary interface from several threads at once: a thread-safe host callback,
// the loaded module, MIDI event lists, a private installation folder (the
// library copied beside its own instrument library) and the layout of the
// state chunk the plug-in hands the host.
//
// KX17_VST_PATH names the library under test and KX17_TOOL_PATH the kx17 tool
// that packs the fixture instruments (both set by the build).

#include "pluginterfaces/vst2.x/aeffectx.h"

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef KX17_VST_PATH
 #error "KX17_VST_PATH must be defined as the path of the built plug-in library"
#endif
#ifndef KX17_TOOL_PATH
 #error "KX17_TOOL_PATH must be defined as the path of the built kx17 tool"
#endif

namespace vst2host
{
namespace fs = std::filesystem;

constexpr int numOutputs = 32;
constexpr double defaultSampleRate = 48000.0;

//==============================================================================
// The host's side of the interface. Instances call it from the audio thread,
// the host's own threads, their message thread and their loader, so it keeps
// no shared state that is not atomic; the transport answer is per thread.
class Host
{
public:
    static VstIntPtr VSTCALLBACK callback (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
    {
        if (opcode >= 0 && opcode < maximumOpcode)
            called[(size_t) opcode].store (true);

        switch (opcode)
        {
            case audioMasterVersion:          return kVstVersion;
            case audioMasterGetSampleRate:    return (VstIntPtr) defaultSampleRate;
            case audioMasterGetBlockSize:     return 512;
            case audioMasterGetVendorVersion: return 1;
            case audioMasterUpdateDisplay:    return 1;
            case audioMasterIOChanged:        return 1;
            case audioMasterGetCurrentProcessLevel:
                return inAudioCallback ? kVstProcessLevelRealtime : kVstProcessLevelUser;
            case audioMasterGetTime:          return (VstIntPtr) fillTimeInfo();
            case audioMasterGetVendorString:  copyString (ptr, "KX-17 Tests", kVstMaxVendorStrLen); return 1;
            case audioMasterGetProductString: copyString (ptr, "Test Host", kVstMaxProductStrLen); return 1;
            case audioMasterCanDo:
            {
                const auto* what = static_cast<const char*> (ptr);
                for (const char* yes : { "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow" })
                    if (what != nullptr && std::strcmp (what, yes) == 0)
                        return 1;
                return 0;
            }
            default: return 0;
        }
    }

    static void advance (int numFrames) { samplePosition += numFrames; }

    // Whether an instance has made this call since the last reset.
    static bool wasCalledWith (VstInt32 opcode)
    {
        return opcode >= 0 && opcode < maximumOpcode && called[(size_t) opcode].load();
    }

    // Forgets the calls seen and starts the transport again from zero.
    static void reset()
    {
        for (auto& flag : called)
            flag.store (false);
        samplePosition = 0;
    }

    // Set around processReplacing, so the plug-in can tell its audio thread.
    static inline thread_local bool inAudioCallback = false;

private:
    // 120 bpm in 4/4, transport playing.
    static VstTimeInfo* fillTimeInfo()
    {
        static thread_local VstTimeInfo info;
        info = {};
        info.samplePos = (double) samplePosition.load();
        info.sampleRate = defaultSampleRate;
        info.tempo = 120.0;
        info.ppqPos = info.samplePos / info.sampleRate * (info.tempo / 60.0);
        info.barStartPos = std::floor (info.ppqPos / 4.0) * 4.0;
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.flags = kVstTransportPlaying | kVstTempoValid | kVstTimeSigValid | kVstPpqPosValid | kVstBarsValid;
        return &info;
    }

    static void copyString (void* dest, const char* text, size_t capacity)
    {
        if (dest == nullptr)
            return;
        std::strncpy (static_cast<char*> (dest), text, capacity - 1);
        static_cast<char*> (dest)[capacity - 1] = 0;
    }

    static inline std::atomic<int64_t> samplePosition { 0 };
    // Every audioMaster opcode of the interface is below this.
    static constexpr VstInt32 maximumOpcode = 64;
    static inline std::array<std::atomic<bool>, (size_t) maximumOpcode> called {};
};

inline VstIntPtr dispatch (AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                           void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

//==============================================================================
// The loaded library. Unload it only after every instance it made is closed.
class PluginModule
{
public:
    explicit PluginModule (const std::string& path)
    {
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            const char* err = dlerror();
            loadError = err != nullptr ? err : "unknown dlopen error";
            return;
        }
        entry = reinterpret_cast<EntryPoint> (dlsym (handle, "VSTPluginMain"));
        if (entry == nullptr)
            loadError = "no VSTPluginMain in " + path;
    }

    ~PluginModule()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    PluginModule (const PluginModule&) = delete;
    PluginModule& operator= (const PluginModule&) = delete;

    bool isLoaded() const             { return entry != nullptr; }
    const std::string& error() const  { return loadError; }

    // VSTPluginMain and effOpen, as a host creates an instance; nullptr on failure.
    AEffect* open() const
    {
        AEffect* effect = entry != nullptr ? entry (&Host::callback) : nullptr;
        if (effect == nullptr || effect->magic != kEffectMagic)
            return nullptr;
        dispatch (effect, effOpen);
        return effect;
    }

private:
    using EntryPoint = AEffect* (VSTCALLBACK*) (audioMasterCallback);
    void* handle = nullptr;
    EntryPoint entry = nullptr;
    std::string loadError;
};

// effClose frees the instance: the AEffect must not be touched afterwards.
inline void close (AEffect* effect)
{
    dispatch (effect, effClose);
}

//==============================================================================
// Events in the interface's variable-length VstEvents layout, room for a block's worth.
struct EventList
{
    static constexpr int capacity = 32;

    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[capacity] {};
    VstMidiEvent storage[capacity] {};

    bool add (int deltaFrames, int status, int data1, int data2)
    {
        if (numEvents == capacity)
            return false;
        VstMidiEvent& e = storage[numEvents];
        e = {};
        e.type = kVstMidiType;
        e.byteSize = sizeof (VstMidiEvent);
        e.deltaFrames = deltaFrames;
        e.midiData[0] = (char) status;
        e.midiData[1] = (char) data1;
        e.midiData[2] = (char) data2;
        events[numEvents++] = reinterpret_cast<VstEvent*> (&e);
        return true;
    }

    // An event the caller keeps alive until the list is handed over (a SysEx dump, say).
    bool add (VstEvent* event)
    {
        if (numEvents == capacity)
            return false;
        events[numEvents++] = event;
        return true;
    }

    void clear() { numEvents = 0; }
    VstEvents* get() { return reinterpret_cast<VstEvents*> (this); }
};

static_assert (offsetof (EventList, events) == offsetof (VstEvents, events));

//==============================================================================
// Files.
inline std::vector<char> readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::vector<char> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

inline bool writeFile (const fs::path& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    return out.good();
}

inline bool writeFile (const fs::path& path, const std::string& text)
{
    return writeFile (path, text.data(), text.size());
}

// A mono 16-bit WAVE of a sine with a loop of whole cycles over all of it, so a
// held note sounds for as long as it is held.
inline bool writeToneWave (const fs::path& path, double frequency, int frames, double amplitude)
{
    constexpr int rate = 44100;
    constexpr double twoPi = 6.283185307179586;
    const double cycles = std::round (frequency * frames / rate);
    std::string data;
    auto put = [] (std::string& out, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back ((char) ((value >> (8 * i)) & 0xff));
    };
    for (int i = 0; i < frames; ++i)
        put (data, (uint32_t) (int16_t) std::lround (amplitude * 32767.0 * std::sin (twoPi * cycles * i / frames)), 2);

    std::string smpl;
    for (uint32_t v : { 0u, 0u, (uint32_t) (1000000000 / rate), 60u, 0u, 0u, 0u, 1u, 0u })
        put (smpl, v, 4);
    for (uint32_t v : { 0u, 0u, 0u, (uint32_t) frames - 1, 0u, 0u })
        put (smpl, v, 4);

    std::string file = "RIFF";
    put (file, (uint32_t) (4 + 24 + 8 + smpl.size() + 8 + data.size()), 4);
    file += "WAVEfmt ";
    put (file, 16, 4);
    put (file, 1, 2);
    put (file, 1, 2);
    put (file, rate, 4);
    put (file, rate * 2, 4);
    put (file, 2, 2);
    put (file, 16, 2);
    file += "smpl";
    put (file, (uint32_t) smpl.size(), 4);
    file += smpl;
    file += "data";
    put (file, (uint32_t) data.size(), 4);
    file += data;
    return writeFile (path, file);
}

// Writes an instrument from a kx17 pack description; empty on success, else why not.
inline std::string packInstrument (const fs::path& description, const fs::path& instrument, bool embed = false)
{
    const std::string command = std::string ("'" KX17_TOOL_PATH "' pack '") + description.string() + "' -o '"
                              + instrument.string() + "'" + (embed ? " --embed" : "") + " >/dev/null 2>&1";
    const int status = std::system (command.c_str());
    return status == 0 ? std::string() : "kx17 pack failed for " + description.string();
}

//==============================================================================
// A private installation of the plug-in: a fresh folder holding a copy of the
// library, the instrument library beside it and a home folder for the per-user
// settings, removed again at the end.
class Installation
{
public:
    Installation()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kx17-host-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        root = pattern;
        std::error_code error;
        fs::create_directories (library(), error);
        fs::create_directories (home(), error);
        fs::copy_file (KX17_VST_PATH, plugin(), error);
        ready = ! error;
    }

    ~Installation()
    {
        if (! root.empty())
        {
            std::error_code ignored;
            fs::remove_all (root, ignored);
        }
    }

    Installation (const Installation&) = delete;
    Installation& operator= (const Installation&) = delete;

    bool isReady() const        { return ready; }
    fs::path folder() const     { return root; }
    fs::path plugin() const     { return root / "KX-17.so"; }
    fs::path library() const    { return root / "KX-17.instruments"; }
    fs::path home() const       { return root / "home"; }

    // The plug-in keeps its settings below $HOME: this test's own, so that no
    // other test's instances read the library folder this one remembers.
    void useOwnHome() const     { setenv ("HOME", home().c_str(), 1); }

private:
    fs::path root;
    bool ready = false;
};

//==============================================================================
// The state chunk: the loaded instrument's path and its NUL, the instrument
// settings, the group count, the selected group and one record per group.
struct StateChunk
{
    std::string path;
    InstrumentSettings settings {};
    int32_t groupCount = 0;
    int32_t selectedGroup = -1;
    std::vector<GroupRecord> groups;

    static constexpr size_t fixedBlockSize = sizeof (InstrumentSettings) + 2 * sizeof (int32_t);

    // Offset of the state block, of the group count and of group record i in a chunk with this path.
    size_t blockOffset() const              { return path.size() + 1; }
    size_t groupCountOffset() const         { return blockOffset() + sizeof (InstrumentSettings); }
    size_t groupOffset (size_t i) const     { return blockOffset() + fixedBlockSize + i * sizeof (GroupRecord); }

    // Empty when the bytes are not a whole chunk as the plug-in writes them.
    static std::optional<StateChunk> parse (const std::vector<char>& bytes)
    {
        const auto nul = std::find (bytes.begin(), bytes.end(), '\0');
        if (nul == bytes.end())
            return {};
        StateChunk chunk;
        chunk.path.assign (bytes.begin(), nul);
        if (bytes.size() < chunk.blockOffset() + fixedBlockSize)
            return {};
        std::memcpy (&chunk.settings, bytes.data() + chunk.blockOffset(), sizeof (InstrumentSettings));
        std::memcpy (&chunk.groupCount, bytes.data() + chunk.groupCountOffset(), 4);
        std::memcpy (&chunk.selectedGroup, bytes.data() + chunk.groupCountOffset() + 4, 4);
        if (chunk.groupCount < 0 || bytes.size() != chunk.groupOffset ((size_t) chunk.groupCount))
            return {};
        chunk.groups.resize ((size_t) chunk.groupCount);
        for (size_t i = 0; i < chunk.groups.size(); ++i)
            std::memcpy (&chunk.groups[i], bytes.data() + chunk.groupOffset (i), sizeof (GroupRecord));
        return chunk;
    }
};

// The float fields of the records, by name, for the checks and the damage done to them.
struct FloatField
{
    const char* name;
    size_t offset;
};

#define KX17_SETTINGS_FLOAT(field) FloatField { #field, offsetof (InstrumentSettings, field) }
inline constexpr FloatField settingsFloats[] {
    KX17_SETTINGS_FLOAT (glideTime), KX17_SETTINGS_FLOAT (gainDb), KX17_SETTINGS_FLOAT (pan),
    KX17_SETTINGS_FLOAT (lfoRate), KX17_SETTINGS_FLOAT (lfoDepth), KX17_SETTINGS_FLOAT (effectsLevel),
    KX17_SETTINGS_FLOAT (filterCutoff), KX17_SETTINGS_FLOAT (distortionDrive), KX17_SETTINGS_FLOAT (distortionGain),
    KX17_SETTINGS_FLOAT (distortionMix), KX17_SETTINGS_FLOAT (delayTime), KX17_SETTINGS_FLOAT (delayFeedback),
    KX17_SETTINGS_FLOAT (delayMix), KX17_SETTINGS_FLOAT (chorusFrequency), KX17_SETTINGS_FLOAT (chorusMod),
    KX17_SETTINGS_FLOAT (chorusMix), KX17_SETTINGS_FLOAT (reverbSize), KX17_SETTINGS_FLOAT (reverbDamping),
    KX17_SETTINGS_FLOAT (reverbWidth), KX17_SETTINGS_FLOAT (reverbMix),
};
#undef KX17_SETTINGS_FLOAT

#define KX17_GROUP_FLOAT(field) FloatField { #field, offsetof (GroupRecord, field) }
inline constexpr FloatField groupFloats[] {
    KX17_GROUP_FLOAT (attackScale), KX17_GROUP_FLOAT (decayScale), KX17_GROUP_FLOAT (sustainScale),
    KX17_GROUP_FLOAT (releaseScale), KX17_GROUP_FLOAT (releaseFadeMs), KX17_GROUP_FLOAT (gainDb),
    KX17_GROUP_FLOAT (pan), KX17_GROUP_FLOAT (tuneSemitones),
};
#undef KX17_GROUP_FLOAT

inline float floatAt (const void* record, size_t offset)
{
    float value;
    std::memcpy (&value, static_cast<const char*> (record) + offset, sizeof value);
    return value;
}

// The first non-finite float field of a parsed chunk, named; empty when all are finite.
inline std::string firstNonFiniteField (const StateChunk& chunk)
{
    for (const auto& field : settingsFloats)
        if (! std::isfinite (floatAt (&chunk.settings, field.offset)))
            return std::string ("settings.") + field.name;
    for (size_t g = 0; g < chunk.groups.size(); ++g)
        for (const auto& field : groupFloats)
            if (! std::isfinite (floatAt (&chunk.groups[g], field.offset)))
                return "group " + std::to_string (g) + "." + field.name;
    return {};
}
} // namespace vst2host
