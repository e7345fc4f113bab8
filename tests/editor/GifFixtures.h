#pragma once

// A small GIF writer for the picture tests: one image of colour indexes, with a
// choice of palettes, interlacing, transparency and how the LZW coder clears.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace giftest
{
using Bytes = std::vector<std::uint8_t>;

struct Picture
{
    int width = 1, height = 1;
    std::vector<std::uint8_t> indexes; // row by row, top to bottom
    std::vector<std::uint32_t> globalColours { 0x000000, 0xffffff, 0xff0000, 0x0000ff }; // RGB; empty: none
    std::vector<std::uint32_t> localColours; // RGB; empty: none
    bool interlaced = false;
    int transparentIndex = -1; // a graphic control extension when not -1
    int minCodeSize = 2;
    int clearEvery = 0; // a clear code after this many codes; 0: only when the table is full
    bool clearWhenFull = true; // false: keep coding with the full table
    bool version87 = false;
};

// Table entries for 2^(bits + 1) colours, as the size field counts them.
inline int colourTableField(std::size_t colours)
{
    int bits = 0;
    while ((2u << bits) < colours)
        ++bits;
    return bits;
}

inline void put16(Bytes& out, int v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

inline void putColourTable(Bytes& out, const std::vector<std::uint32_t>& colours)
{
    const std::size_t entries = 2u << colourTableField(colours.size());
    for (std::size_t k = 0; k < entries; ++k)
    {
        const auto rgb = k < colours.size() ? colours[k] : 0u;
        out.push_back(static_cast<std::uint8_t>(rgb >> 16));
        out.push_back(static_cast<std::uint8_t>(rgb >> 8));
        out.push_back(static_cast<std::uint8_t>(rgb));
    }
}

// The LZW codes of the indexes, packed least significant bit first.
inline Bytes lzw(const std::vector<std::uint8_t>& indexes, const Picture& p)
{
    const int clear = 1 << p.minCodeSize, end = clear + 1;
    Bytes packed;
    std::uint32_t buffer = 0;
    int held = 0, bits = 0, next = 0, sinceClear = 0;
    std::map<std::pair<int, int>, int> table;
    auto emit = [&](int code)
    {
        buffer |= static_cast<std::uint32_t>(code) << held;
        held += bits;
        for (; held >= 8; held -= 8, buffer >>= 8)
            packed.push_back(static_cast<std::uint8_t>(buffer & 0xff));
    };
    auto restart = [&]
    {
        emit(clear);
        bits = p.minCodeSize + 1;
        next = end + 1;
        sinceClear = 0;
        table.clear();
    };
    bits = p.minCodeSize + 1;
    restart();
    int w = indexes.empty() ? -1 : indexes[0];
    for (std::size_t i = 1; i < indexes.size(); ++i)
    {
        const int c = indexes[i];
        if (const auto found = table.find({ w, c }); found != table.end())
        {
            w = found->second;
            continue;
        }
        emit(w);
        ++sinceClear;
        if (next < 4096)
        {
            table[{ w, c }] = next++;
            // The reader's table lags one entry behind this one.
            if (next == (1 << bits) + 1 && bits < 12)
                ++bits;
        }
        if ((next == 4096 && p.clearWhenFull) || (p.clearEvery > 0 && sinceClear >= p.clearEvery))
            restart();
        w = c;
    }
    if (w >= 0)
        emit(w);
    emit(end);
    if (held > 0)
        packed.push_back(static_cast<std::uint8_t>(buffer & 0xff));
    return packed;
}

// The indexes in the order the file stores the rows.
inline std::vector<std::uint8_t> storedOrder(const Picture& p)
{
    if (!p.interlaced)
        return p.indexes;
    std::vector<std::uint8_t> out;
    const int start[] = { 0, 4, 2, 1 }, step[] = { 8, 8, 4, 2 };
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < p.height; y += step[pass])
            out.insert(out.end(), p.indexes.begin() + y * p.width, p.indexes.begin() + (y + 1) * p.width);
    return out;
}

inline Bytes encode(const Picture& p)
{
    Bytes out;
    for (const char c : juce::String(p.version87 ? "GIF87a" : "GIF89a"))
        out.push_back(static_cast<std::uint8_t>(c));
    put16(out, p.width);
    put16(out, p.height);
    out.push_back(p.globalColours.empty() ? 0 : static_cast<std::uint8_t>(0x80 | colourTableField(p.globalColours.size())));
    out.push_back(0);
    out.push_back(0);
    if (!p.globalColours.empty())
        putColourTable(out, p.globalColours);
    if (p.transparentIndex >= 0)
        out.insert(out.end(), { 0x21, 0xf9, 4, 1, 0, 0, static_cast<std::uint8_t>(p.transparentIndex), 0 });
    out.push_back(0x2c);
    put16(out, 0);
    put16(out, 0);
    put16(out, p.width);
    put16(out, p.height);
    std::uint8_t flags = p.interlaced ? 0x40 : 0;
    if (!p.localColours.empty())
        flags |= static_cast<std::uint8_t>(0x80 | colourTableField(p.localColours.size()));
    out.push_back(flags);
    if (!p.localColours.empty())
        putColourTable(out, p.localColours);
    out.push_back(static_cast<std::uint8_t>(p.minCodeSize));
    const auto data = lzw(storedOrder(p), p);
    for (std::size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<std::size_t>(255, data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    out.push_back(0);
    out.push_back(0x3b);
    return out;
}

// Indexes that repeat little: a seeded pseudo-random pattern over `colours` colours.
inline std::vector<std::uint8_t> noise(int count, int colours, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    for (auto& v : out)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(colours));
    }
    return out;
}
} // namespace giftest
