/*
 * Turns the embedded 16-bit response data into floats once and serves that single array to every
 * caller.
 */
#include "resources/BuiltinImpulseResponse.h"

#include <EngineData.h>

#include <cstddef>
#include <cstdint>

namespace
{
// The file holds each sample times 32768 as a signed 16-bit little-endian value.
constexpr int bytesPerValue = 2;
// Fails the build if the embedded data does not hold exactly builtinImpulseResponseLength values.
static_assert(engineData::builtinimpulseresponse_rawSize == builtinImpulseResponseLength * bytesPerValue,
              "builtin-impulse-response.raw holds a different number of samples");

std::array<float, builtinImpulseResponseLength> toFloats() noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(engineData::builtinimpulseresponse_raw);
    std::array<float, builtinImpulseResponseLength> samples {};
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // The low byte comes first; the int16 cast restores the sign. Bytes 0xFF then 0x7F give
        // 32767, which divides to about 0.99997.
        const auto value = static_cast<std::int16_t>(bytes[bytesPerValue * i] | bytes[bytesPerValue * i + 1] << 8);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}
} // namespace

const std::array<float, builtinImpulseResponseLength>& builtinImpulseResponse() noexcept
{
    // A function-local static is initialised once even when threads race on the first call.
    static const std::array<float, builtinImpulseResponseLength> samples = toFloats();
    return samples;
}
