#pragma once

#include <cstddef>
#include <cstdint>

// Turns packed little-endian integer PCM, as WAVE files store it, into the sample
// formats that zone memory holds. 8-bit data is unsigned, wider data signed.
// `frameBytes` is the stride between frames and may exceed channels x sampleBytes
// (padded frames); only the first `channels` samples of each frame are taken.
namespace PcmConversion
{
struct Layout
{
    int32_t sampleBytes; // 1, 2, 3 or 4
    int32_t channels;
    std::size_t frameBytes;
};

void toFloat(const uint8_t* source, const Layout& layout, std::size_t frames, float* destination) noexcept;
void toInt16(const uint8_t* source, const Layout& layout, std::size_t frames, int16_t* destination) noexcept;

// One sample, for the tables above.
float sampleToFloat(const uint8_t* bytes, int32_t sampleBytes) noexcept;
int16_t sampleToInt16(const uint8_t* bytes, int32_t sampleBytes) noexcept;
} // namespace PcmConversion
