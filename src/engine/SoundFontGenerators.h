/*
 * Describes the SoundFont 2 generators for the importer. Number names each generator number. table
 * gives, for each number, its name, default, allowed range, whether presets may set it, and how
 * the importer treats it. find looks a row up by number. The table is indexed directly by number,
 * so it needs one row per number in numeric order, including the reserved numbers that Number
 * leaves out. count sets the table's length.
 */
#pragma once

#include <array>
#include <cstdint>

// The generators of a SoundFont 2 zone: number, name, default and the range a
// synthesizer keeps the (summed) value in. Units: timecents for times, centibels
// for levels, cents or semitones for pitch, sample frames for address offsets.
namespace SoundFontGenerators
{
// The gaps in these values (14, 18 to 20, 42, 49, 55 and 59) are reserved numbers; their rows in
// table are marked unused.
enum Number : uint16_t
{
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    modLfoToPitch = 5,
    vibLfoToPitch = 6,
    modEnvToPitch = 7,
    initialFilterFc = 8,
    initialFilterQ = 9,
    modLfoToFilterFc = 10,
    modEnvToFilterFc = 11,
    endAddrsCoarseOffset = 12,
    modLfoToVolume = 13,
    chorusEffectsSend = 15,
    reverbEffectsSend = 16,
    pan = 17,
    delayModLFO = 21,
    freqModLFO = 22,
    delayVibLFO = 23,
    freqVibLFO = 24,
    delayModEnv = 25,
    attackModEnv = 26,
    holdModEnv = 27,
    decayModEnv = 28,
    sustainModEnv = 29,
    releaseModEnv = 30,
    keynumToModEnvHold = 31,
    keynumToModEnvDecay = 32,
    delayVolEnv = 33,
    attackVolEnv = 34,
    holdVolEnv = 35,
    decayVolEnv = 36,
    sustainVolEnv = 37,
    releaseVolEnv = 38,
    keynumToVolEnvHold = 39,
    keynumToVolEnvDecay = 40,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    keynum = 46,
    velocity = 47,
    initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    exclusiveClass = 57,
    overridingRootKey = 58,
    // endOper closes the list rather than naming a generator; it has no row in table.
    endOper = 60,
};

// There are 60 rows, numbered 0 to 59.
constexpr int count = endOper;

// How the importer treats a generator set in a zone.
enum class Support : uint8_t
{
    mapped,         // carried into the zone
    structural,     // ranges and links: shape the zones themselves
    notMapped,      // reported as not mapped when a zone sets it
    unused,         // a number the format reserves
};

// One row of table. For keyRange and velRange the values pack the low end in the low byte and the
// high end in the high byte, so the default 0x7f00 means 0 to 127.
struct Info
{
    const char* name;
    // This is the value in effect when no zone sets the generator. For overridingRootKey, the
    // default -1 lies outside the key range 0 to 127.
    int32_t defaultValue;
    // minimum and maximum bound the value after preset and instrument amounts are summed.
    int32_t minimum;
    int32_t maximum;
    // A preset zone that sets such a generator has no effect on it.
    bool instrumentOnly;    // ignored at preset level
    Support support;
};

using S = Support;
// Indexed by generator number. Ranges as the SoundFont 2.01 format document gives them (section 8.1.3).
inline constexpr std::array<Info, count> table { {
    { "startAddrsOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "endAddrsOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "startloopAddrsOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "endloopAddrsOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "startAddrsCoarseOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "modLfoToPitch", 0, -12000, 12000, false, S::notMapped },
    { "vibLfoToPitch", 0, -12000, 12000, false, S::notMapped },
    { "modEnvToPitch", 0, -12000, 12000, false, S::notMapped },
    { "initialFilterFc", 13500, 1500, 13500, false, S::notMapped },
    { "initialFilterQ", 0, 0, 960, false, S::notMapped },
    { "modLfoToFilterFc", 0, -12000, 12000, false, S::notMapped },
    { "modEnvToFilterFc", 0, -12000, 12000, false, S::notMapped },
    { "endAddrsCoarseOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "modLfoToVolume", 0, -960, 960, false, S::notMapped },
    { "unused1", 0, 0, 0, false, S::unused },
    { "chorusEffectsSend", 0, 0, 1000, false, S::notMapped },
    { "reverbEffectsSend", 0, 0, 1000, false, S::notMapped },
    { "pan", 0, -500, 500, false, S::mapped },
    { "unused2", 0, 0, 0, false, S::unused },
    { "unused3", 0, 0, 0, false, S::unused },
    { "unused4", 0, 0, 0, false, S::unused },
    { "delayModLFO", -12000, -12000, 5000, false, S::notMapped },
    { "freqModLFO", 0, -16000, 4500, false, S::notMapped },
    { "delayVibLFO", -12000, -12000, 5000, false, S::notMapped },
    { "freqVibLFO", 0, -16000, 4500, false, S::notMapped },
    { "delayModEnv", -12000, -12000, 5000, false, S::notMapped },
    { "attackModEnv", -12000, -12000, 8000, false, S::notMapped },
    { "holdModEnv", -12000, -12000, 5000, false, S::notMapped },
    { "decayModEnv", -12000, -12000, 8000, false, S::notMapped },
    { "sustainModEnv", 0, 0, 1000, false, S::notMapped },
    { "releaseModEnv", -12000, -12000, 8000, false, S::notMapped },
    { "keynumToModEnvHold", 0, -1200, 1200, false, S::notMapped },
    { "keynumToModEnvDecay", 0, -1200, 1200, false, S::notMapped },
    { "delayVolEnv", -12000, -12000, 5000, false, S::mapped },
    { "attackVolEnv", -12000, -12000, 8000, false, S::mapped },
    { "holdVolEnv", -12000, -12000, 5000, false, S::mapped },
    { "decayVolEnv", -12000, -12000, 8000, false, S::mapped },
    { "sustainVolEnv", 0, 0, 1440, false, S::mapped },
    { "releaseVolEnv", -12000, -12000, 8000, false, S::mapped },
    { "keynumToVolEnvHold", 0, -1200, 1200, false, S::mapped },
    { "keynumToVolEnvDecay", 0, -1200, 1200, false, S::mapped },
    { "instrument", 0, 0, 65535, false, S::structural },
    { "reserved1", 0, 0, 0, false, S::unused },
    { "keyRange", 0x7f00, 0, 0x7f7f, false, S::structural },
    { "velRange", 0x7f00, 0, 0x7f7f, false, S::structural },
    { "startloopAddrsCoarseOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "keynum", -1, -1, 127, true, S::notMapped },
    { "velocity", -1, -1, 127, true, S::notMapped },
    { "initialAttenuation", 0, 0, 1440, false, S::mapped },
    { "reserved2", 0, 0, 0, false, S::unused },
    { "endloopAddrsCoarseOffset", 0, -2147483647, 2147483647, true, S::mapped },
    { "coarseTune", 0, -120, 120, false, S::mapped },
    { "fineTune", 0, -99, 99, false, S::mapped },
    { "sampleID", 0, 0, 65535, true, S::structural },
    { "sampleModes", 0, 0, 3, true, S::mapped },
    { "reserved3", 0, 0, 0, false, S::unused },
    { "scaleTuning", 100, 0, 1200, false, S::mapped },
    { "exclusiveClass", 0, 0, 127, true, S::mapped },
    { "overridingRootKey", -1, -1, 127, true, S::mapped },
    { "unused5", 0, 0, 0, false, S::unused },
} };

// Frames per unit of a coarse address offset.
constexpr int32_t coarseOffsetFrames = 32768;

// Numbers read from a file may be anything. Any number of count or more, endOper included, gives
// nullptr: find(17) gives the pan row, and find(60) gives nullptr.
inline const Info* find(uint16_t number) noexcept
{
    return number < count ? &table[number] : nullptr;
}
} // namespace SoundFontGenerators
