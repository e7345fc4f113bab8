#include "samples/PcmConversion.h"

namespace PcmConversion
{
namespace
{
// The sample placed in the top bytes of a 32-bit signed value, so that every width
// shares one full scale of 2^31.
int32_t topAligned(const uint8_t* bytes, int32_t sampleBytes) noexcept
{
    uint32_t value = 0;
    switch (sampleBytes)
    {
        case 1: value = static_cast<uint32_t>(bytes[0] ^ 0x80u) << 24; break; // unsigned to signed
        case 2: value = (uint32_t { bytes[0] } << 16) | (uint32_t { bytes[1] } << 24); break;
        case 3: value = (uint32_t { bytes[0] } << 8) | (uint32_t { bytes[1] } << 16) | (uint32_t { bytes[2] } << 24); break;
        case 4: value = uint32_t { bytes[0] } | (uint32_t { bytes[1] } << 8) | (uint32_t { bytes[2] } << 16) | (uint32_t { bytes[3] } << 24); break;
        default: break;
    }
    return static_cast<int32_t>(value);
}

template <typename Sample, Sample (*convert)(const uint8_t*, int32_t) noexcept>
void convertFrames(const uint8_t* source, const Layout& layout, std::size_t frames, Sample* destination) noexcept
{
    const auto step = static_cast<std::size_t>(layout.sampleBytes);
    for (std::size_t frame = 0; frame < frames; ++frame)
    {
        const uint8_t* bytes = source + frame * layout.frameBytes;
        for (int32_t channel = 0; channel < layout.channels; ++channel, bytes += step)
            *destination++ = convert(bytes, layout.sampleBytes);
    }
}
} // namespace

float sampleToFloat(const uint8_t* bytes, int32_t sampleBytes) noexcept
{
    return static_cast<float>(topAligned(bytes, sampleBytes)) * (1.0f / 2147483648.0f);
}

int16_t sampleToInt16(const uint8_t* bytes, int32_t sampleBytes) noexcept
{
    // Dividing truncates toward zero: 24- and 32-bit data lose their low bits
    // without a downward bias.
    return static_cast<int16_t>(topAligned(bytes, sampleBytes) / 65536);
}

void toFloat(const uint8_t* source, const Layout& layout, std::size_t frames, float* destination) noexcept
{
    convertFrames<float, sampleToFloat>(source, layout, frames, destination);
}

void toInt16(const uint8_t* source, const Layout& layout, std::size_t frames, int16_t* destination) noexcept
{
    convertFrames<int16_t, sampleToInt16>(source, layout, frames, destination);
}
} // namespace PcmConversion
