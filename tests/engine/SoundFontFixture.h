/*
 * Writes SoundFont 2 files byte by byte from plain structs, so that tests can build exactly the
 * file they need and then damage it. soundFontBytes places the samples with sampleStarts and turns
 * each hierarchy level into header, bag, modulator and generator records through a local Level
 * helper. It then wraps everything in RIFF and LIST chunks using the little-endian put helpers.
 * standardFixture builds the shared font, and the standard namespace names the facts tests compare
 * against.
 */
#pragma once

// A small SoundFont 2 writer for the tests: presets, instruments and samples given
// as plain lists, written as a complete "sfbk" file with its terminal records. The
// standard fixture has sine samples, two presets, global zones, ranges, a loop, an
// exclusive class and a linked stereo pair.

#include "engine/SoundFontGenerators.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace sf2test
{
using Bytes = std::vector<uint8_t>;
namespace G = SoundFontGenerators;

struct Gen
{
    uint16_t number;
    // The raw 16-bit amount: signed values in two's complement, ranges as two bytes.
    uint16_t amount;
};

// Casting through int16_t keeps negatives in two's complement: gen(G::pan, -500) stores 0xFE0C.
inline Gen gen(uint16_t number, int value) { return { number, static_cast<uint16_t>(static_cast<int16_t>(value)) }; }
// The low key goes in the low byte and the high key in the high byte: range(keyRange, 36, 36)
// gives 0x2424.
inline Gen range(uint16_t number, int low, int high) { return { number, static_cast<uint16_t>(low | high << 8) }; }

struct Zone
{
    std::vector<Gen> gens;  // a terminal generator (instrument or sampleID) last, or none for a global zone
    int modulators = 0;
};

struct Preset
{
    std::string name;
    int program = 0;
    int bank = 0;
    std::vector<Zone> zones;
};

struct Instrument
{
    std::string name;
    std::vector<Zone> zones;
};

struct Sample
{
    std::string name;
    std::vector<int16_t> data;
    uint32_t loopStart = 0;     // relative to the sample's first frame
    uint32_t loopEnd = 0;       // the frame after the loop
    uint32_t rate = 44100;
    uint8_t pitch = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1;
};

struct SoundFont
{
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    bool lowBytes = false;      // write an "sm24" chunk
    uint8_t lowByte = 0x5a;     // the low byte of every frame
};

// Frames after each sample, as the format asks.
constexpr uint32_t sampleGap = 46;

inline void put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v & 0xffff); put16(b, v >> 16); }
inline void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
inline void putName(Bytes& b, const std::string& name)
{
    // Exactly 20 bytes: longer names are cut and shorter ones zero-padded, so a 20-character name
    // has no terminator.
    for (std::size_t i = 0; i < 20; ++i)
        b.push_back(i < name.size() ? uint8_t(name[i]) : 0);
}
inline void putChunk(Bytes& b, const char* tag, const Bytes& content)
{
    putTag(b, tag);
    put32(b, uint32_t(content.size()));
    b.insert(b.end(), content.begin(), content.end());
    // The size field counts only the content; the pad byte keeps the next chunk on an even offset,
    // as RIFF requires.
    if (content.size() % 2 != 0)
        b.push_back(0);
}
inline Bytes list(const char* type, const Bytes& chunks)
{
    Bytes b;
    putTag(b, type);
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// The frame offset of each sample in the sample data.
inline std::vector<uint32_t> sampleStarts(const SoundFont& font)
{
    std::vector<uint32_t> starts;
    uint32_t at = 0;
    for (const auto& s : font.samples)
    {
        starts.push_back(at);
        // Each sample is followed by sampleGap zero frames, so the standard fixture's samples
        // start at 0, 4046, 6092 and 9138.
        at += uint32_t(s.data.size()) + sampleGap;
    }
    return starts;
}

inline Bytes soundFontBytes(const SoundFont& font)
{
    Bytes info, version;
    put16(version, 2);
    put16(version, 4);
    // Version 2.4, which the reader reports as versionMinor 4.
    putChunk(info, "ifil", version);
    putChunk(info, "INAM", Bytes { 'T', 'e', 's', 't', ' ', 'B', 'a', 'n', 'k', 0 });
    putChunk(info, "IENG", Bytes { 'M', 'e', 0, 0 });

    Bytes smpl, sm24;
    const auto starts = sampleStarts(font);
    for (const auto& s : font.samples)
    {
        for (int16_t v : s.data)
            put16(smpl, uint16_t(v));
        for (uint32_t i = 0; i < sampleGap; ++i)
            put16(smpl, 0);
        // One sm24 byte per smpl frame, with zero for the gap frames, keeps the two chunks aligned
        // frame for frame.
        sm24.insert(sm24.end(), s.data.size(), font.lowByte);
        sm24.insert(sm24.end(), sampleGap, 0);
    }
    Bytes sdta;
    putChunk(sdta, "smpl", smpl);
    if (font.lowBytes)
        putChunk(sdta, "sm24", sm24);

    // Headers, bags, modulators and generators of one level of the hierarchy.
    struct Level
    {
        Bytes headers, bags, mods, gens;
        uint32_t bagCount = 0, modCount = 0, genCount = 0;
        // A bag stores the generator and modulator counts so far, so a zone's records end where
        // the next bag's begin; zones must be added in header order.
        void zone(const Zone& z)
        {
            put16(bags, genCount);
            put16(bags, modCount);
            ++bagCount;
            for (const auto& g : z.gens)
            {
                put16(gens, g.number);
                put16(gens, g.amount);
                ++genCount;
            }
            for (int m = 0; m < z.modulators; ++m)
            {
                for (uint32_t v : { 2u, 48u, 960u, 0u, 0u })   // velocity to attenuation
                    put16(mods, v);
                ++modCount;
            }
        }
        // The terminal bag marks where the last zone's records end, and all-zero terminal
        // modulator (10 bytes) and generator (4 bytes) records close the lists.
        void terminal()
        {
            put16(bags, genCount);
            put16(bags, modCount);
            mods.insert(mods.end(), 10, 0);
            gens.insert(gens.end(), 4, 0);
        }
    };

    Level p, i;
    for (const auto& preset : font.presets)
    {
        putName(p.headers, preset.name);
        put16(p.headers, uint32_t(preset.program));
        put16(p.headers, uint32_t(preset.bank));
        // The header's first-bag index is read before its zones are added; library, genre and
        // morphology follow as three zero 32-bit fields, making 38 bytes.
        put16(p.headers, p.bagCount);
        put32(p.headers, 0);
        put32(p.headers, 0);
        put32(p.headers, 0);
        for (const auto& z : preset.zones)
            p.zone(z);
    }
    // The EOP record's bag index equals the total bag count, which closes the last preset's bag
    // range.
    putName(p.headers, "EOP");
    put16(p.headers, 0);
    put16(p.headers, 0);
    put16(p.headers, p.bagCount);
    put32(p.headers, 0);
    put32(p.headers, 0);
    put32(p.headers, 0);
    p.terminal();

    for (const auto& instrument : font.instruments)
    {
        putName(i.headers, instrument.name);
        // Instrument headers are 22 bytes: the name and the first bag index.
        put16(i.headers, i.bagCount);
        for (const auto& z : instrument.zones)
            i.zone(z);
    }
    putName(i.headers, "EOI");
    put16(i.headers, i.bagCount);
    i.terminal();

    Bytes shdr;
    for (std::size_t n = 0; n < font.samples.size(); ++n)
    {
        const auto& s = font.samples[n];
        putName(shdr, s.name);
        put32(shdr, starts[n]);
        // End is one past the last data frame; loop points become absolute frames by adding the
        // sample's start.
        put32(shdr, starts[n] + uint32_t(s.data.size()));
        put32(shdr, starts[n] + s.loopStart);
        put32(shdr, starts[n] + s.loopEnd);
        put32(shdr, s.rate);
        shdr.push_back(s.pitch);
        shdr.push_back(uint8_t(s.correction));
        put16(shdr, s.link);
        put16(shdr, s.type);
    }
    putName(shdr, "EOS");
    // The EOS record is its name plus 26 zero bytes, filling a 46-byte record.
    shdr.insert(shdr.end(), 26, 0);

    Bytes pdta;
    // The pdta chunks go in the order the format fixes: preset headers, bags, modulators and
    // generators, then the same for instruments, then sample headers.
    putChunk(pdta, "phdr", p.headers);
    putChunk(pdta, "pbag", p.bags);
    putChunk(pdta, "pmod", p.mods);
    putChunk(pdta, "pgen", p.gens);
    putChunk(pdta, "inst", i.headers);
    putChunk(pdta, "ibag", i.bags);
    putChunk(pdta, "imod", i.mods);
    putChunk(pdta, "igen", i.gens);
    putChunk(pdta, "shdr", shdr);

    Bytes body;
    putTag(body, "sfbk");
    putChunk(body, "LIST", list("INFO", info));
    putChunk(body, "LIST", list("sdta", sdta));
    putChunk(body, "LIST", list("pdta", pdta));
    Bytes file;
    // The RIFF size covers the sfbk form type and the three lists, but not its own eight-byte
    // header.
    putChunk(file, "RIFF", body);
    return file;
}

// A sine of `period` frames, `frames` long, at the given peak.
inline std::vector<int16_t> sine(int frames, int period, double peak)
{
    // Peak 0.5 tops out at lround(16383.5) = 16384, with period frames per cycle.
    std::vector<int16_t> data(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n)
        data[static_cast<std::size_t>(n)] = int16_t(std::lround(peak * 32767.0 * std::sin(2.0 * std::numbers::pi * n / period)));
    return data;
}

// The fixture's facts, named where the tests check them.
namespace standard
{
constexpr int period = 100;             // frames: 441 Hz at 44.1 kHz
constexpr int loopedFrames = 4000;
constexpr uint32_t loopStart = 2000, loopEnd = 3000;
constexpr int shortFrames = 2000;
constexpr int stereoFrames = 3000;
constexpr int leadRootKey = 69;         // overriding root key of the lead's looped zone
constexpr int leadCoarse = 1, leadFine = 10, leadCorrection = -4;
constexpr int leadAttenuation = 100;    // centibels, instrument level
constexpr int leadPresetAttenuation = 50;
constexpr int kitExclusiveClass = 3;
// These are indices into standardFixture's samples and must stay in the same order.
enum Samples { looped, shortOne, left, right };
} // namespace standard

inline SoundFont standardFixture()
{
    using namespace standard;
    SoundFont font;
    // Fields go in declaration order; the pair link to each other's index, with type 4 on the left
    // sample and 2 on the right.
    font.samples = {
        { "Sine Loop", sine(loopedFrames, period, 0.5), loopStart, loopEnd, 44100, 60, leadCorrection },
        { "Sine Short", sine(shortFrames, period, 0.5), 0, 0, 44100, 60 },
        { "Pair L", sine(stereoFrames, period, 0.5), 0, 0, 44100, 60, 0, uint16_t(right), 4 },
        { "Pair R", sine(stereoFrames, period / 2, 0.25), 0, 0, 44100, 60, 0, uint16_t(left), 2 },
    };
    // Lead's first zone has no sampleID, which makes it global; its third zone carries one
    // modulator.
    font.instruments = {
        { "Lead",
          {
              // Global: a one-second release and a loop for every zone.
              { { gen(G::releaseVolEnv, 0), gen(G::sampleModes, 1), gen(G::initialAttenuation, leadAttenuation) } },
              { { range(G::keyRange, 0, 80), gen(G::overridingRootKey, leadRootKey), gen(G::coarseTune, leadCoarse),
                  gen(G::fineTune, leadFine), gen(G::sampleID, looped) } },
              { { range(G::keyRange, 81, 127), gen(G::sampleModes, 0), gen(G::vibLfoToPitch, 50),
                  gen(G::sampleID, shortOne) },
                1 },
          } },
        { "Kit",
          {
              { { range(G::keyRange, 36, 36), gen(G::pan, -500), gen(G::sampleID, left) } },
              { { range(G::keyRange, 36, 36), gen(G::pan, 500), gen(G::sampleID, right) } },
              { { range(G::keyRange, 42, 42), gen(G::exclusiveClass, kitExclusiveClass), gen(G::sampleID, shortOne) } },
              { { range(G::keyRange, 44, 44), gen(G::exclusiveClass, kitExclusiveClass), gen(G::sampleID, shortOne) } },
          } },
    };
    // Bag indices come from the running count, so this listing order also sets the bag order in
    // the file.
    font.presets = {
        // Listed out of order: the first by bank and program is 0:0.
        { "Drums", 0, 128, { { { gen(G::instrument, 1) } } } },
        { "Lead", 0, 0,
          {
              { { gen(G::initialAttenuation, leadPresetAttenuation) } },        // global
              { { range(G::keyRange, 0, 100), gen(G::instrument, 0) } },
          } },
    };
    return font;
}
} // namespace sf2test
