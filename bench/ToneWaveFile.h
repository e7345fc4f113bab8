/*
 * Writes a WAVE file of `frames` stereo 16-bit frames at 44100 Hz, with the same sine on both
 * channels and an optional smpl chunk holding one forward loop. Every chunk size is known before
 * any sample exists, so the header goes out first and the samples follow in blocks of 4096 frames.
 */
#pragma once

// Writes the benchmarks' test samples: a stereo 16-bit sine tone as a WAVE file,
// optionally with a forward loop in a "smpl" chunk.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench
{
inline void putLE(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// loop: first frame and exclusive end of a forward loop.
inline void writeToneWave(const std::string& path, uint32_t frames, double frequency, double amplitude,
                          std::optional<std::pair<uint32_t, uint32_t>> loop = {})
{
    std::ofstream out(path, std::ios::binary);
    const uint32_t smplBytes = loop ? 8 + 36 + 24 : 0;
    out.write("RIFF", 4);
    // RIFF size: 4 for the form name, 24 for the fmt chunk with its header, the optional smpl
    // chunk, 8 for the data header and 4 bytes per frame.
    putLE(out, 4 + 24 + smplBytes + 8 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 2, 2);
    putLE(out, 44100, 4);
    putLE(out, 44100 * 4, 4);
    putLE(out, 4, 2);
    putLE(out, 16, 2);
    if (loop)
    {
        out.write("smpl", 4);
        putLE(out, 60, 4);
        for (uint32_t v : { 0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, loop->first, loop->second, 0u, 0u })
            putLE(out, v, 4);
    }
    out.write("data", 4);
    putLE(out, frames * 4, 4);
    std::vector<char> block(4096 * 4);
    for (uint32_t i = 0; i < frames;)
    {
        const uint32_t count = std::min<uint32_t>(4096, frames - i);
        for (uint32_t j = 0; j < count; ++j, ++i)
        {
            // Phase comes from the running frame index i, so the sine stays continuous across
            // blocks; an amplitude of 1 peaks at 32767.
            const auto s = static_cast<int16_t>(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0));
            const auto u = static_cast<uint16_t>(s);
            block[j * 4] = block[j * 4 + 2] = static_cast<char>(u & 0xff);
            block[j * 4 + 1] = block[j * 4 + 3] = static_cast<char>(u >> 8);
        }
        out.write(block.data(), count * 4);
    }
}
} // namespace bench
