#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/SfzFile.h"
#include "engine/ZoneRecord.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An SFZ instrument turned into what an instrument of this engine holds: settings,
// groups and their zones, each zone with its sample file. Regions go to one group
// per combination of what the engine keeps per group (key switch, release trigger
// and its fade, output pair, round-robin or random selection); their order puts
// key-switch groups first. Every opcode, value or feature that cannot be played
// as written is listed with its file and line.
class SfzMapping
{
public:
    // What the mapping needs to know of a sample file; filled by the caller's probe.
    struct SampleInfo
    {
        bool readable = false;
        std::string problem;        // why not, when not readable
        uint64_t frames = 0;
        int bitsPerSample = 16;
        bool hasLoop = false;
        uint64_t loopStart = 0;     // first frame of the loop
        uint64_t loopEnd = 0;       // one past its last frame
        int rootKey = -1;           // the unity note the file gives, or -1
    };
    using SampleProbe = std::function<SampleInfo(const juce::File&)>;

    struct Zone
    {
        ZoneRecord record;
        juce::File sample;
    };

    struct Group
    {
        std::string name;
        GroupRecord record = GroupRecord::makeNew();
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        std::string name;
        InstrumentSettings settings = InstrumentSettings::makeNew();
        std::vector<Group> groups;
        int regionsRead = 0;
        // "file.sfz:12: what" for each thing not played as written, in file order.
        std::vector<std::string> notMapped;

        std::size_t zoneCount() const noexcept;
    };

    // A bound on the zones one import makes, so that a file of a million regions
    // cannot make an instrument that takes hours to load.
    static constexpr std::size_t maximumZones = 8192;
    // Weighted random choice is played by repeating zones: at most this many copies of one.
    static constexpr int maximumRandomCopies = 8;

    static Instrument map(const SfzFile& file, const SampleProbe& probe);

    // What no SFZ import can carry into an instrument of this engine, whatever the file.
    static std::vector<std::string> modelLimits();

    // The sample file a region names: default_path and sample, '\' read as '/', from
    // the main file's folder.
    static juce::File samplePath(const SfzFile& file, const SfzFile::Region& region, const std::string& sample);
};
