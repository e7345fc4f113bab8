#include "voices/MLFO.h"

#include <cmath>
#include <numbers>

namespace
{
constexpr float defaultTickRate = 44100.0f;
constexpr float defaultRateHz = 3.0f;
constexpr double phaseUnitsPerEntry = 16777216.0;  // 2^24
constexpr double phaseWrap = 4294967296.0;         // 2^32

MLFO::Table makeTriangle()
{
    MLFO::Table t {};
    for (int k = 0; k < MLFO::tableSize; ++k)
    {
        const int ramp = k < 64 ? k : k < 192 ? 128 - k : k - 256;
        t[static_cast<std::size_t>(k)] = static_cast<float>(ramp) / 64.0f;
    }
    t[MLFO::tableSize] = 0.0f;
    return t;
}

MLFO::Table makeSine()
{
    MLFO::Table t {};
    // The guard is the formula's own value at k = 256, not a copy of entry 0.
    for (int k = 0; k <= MLFO::tableSize; ++k)
        t[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / MLFO::tableSize));
    return t;
}

MLFO::Table makeSaw()
{
    MLFO::Table t {};
    // Ends exactly on +1 at k = 255, then the guard drops back to the start.
    for (int k = 0; k < MLFO::tableSize; ++k)
        t[static_cast<std::size_t>(k)] = static_cast<float>(k) / 255.0f * 2.0f - 1.0f;
    t[MLFO::tableSize] = -1.0f;
    return t;
}

MLFO::Table makeSquare()
{
    MLFO::Table t {};
    for (int k = 0; k < MLFO::tableSize; ++k)
        t[static_cast<std::size_t>(k)] = k < 128 ? 1.0f : -1.0f;
    t[MLFO::tableSize] = 1.0f;
    return t;
}

MLFO::Table makeExponent()
{
    MLFO::Table t {};
    // Rises exponentially from -1 to +1 over the first half and mirrors it back.
    const float e = std::exp(1.0f);
    const float range = e - 1.0f;
    for (int k = 0; k < MLFO::tableSize; ++k)
    {
        const int x = k < 128 ? k : 256 - k;
        t[static_cast<std::size_t>(k)] = (std::exp(static_cast<float>(x) / 128.0f) - 1.0f) / range * 2.0f - 1.0f;
    }
    t[MLFO::tableSize] = -1.0f;
    return t;
}
} // namespace

std::array<MLFO::Table, MLFO::numShapes> MLFO::buildTables()
{
    using S = InstrumentSettings;
    std::array<Table, numShapes> all {};
    all[S::Triangle] = makeTriangle();
    all[S::Sine] = makeSine();
    all[S::Saw] = makeSaw();
    all[S::Square] = makeSquare();
    all[S::Exponent] = makeExponent();
    return all;
}

MLFO::MLFO()
    : tables(buildTables())
{
    setRate(defaultRateHz);
}

void MLFO::setSampleRate(float rate) noexcept
{
    tickRateHz.store(rate > 0.0f ? rate : defaultTickRate, std::memory_order_relaxed);
}

void MLFO::setRate(float hz) noexcept
{
    const double increment = static_cast<double>(hz) * 256.0 / tickRateHz.load(std::memory_order_relaxed)
                             * phaseUnitsPerEntry;

    // Truncate and keep the low 32 bits, so a negative rate runs the waveform
    // backwards. A rate that is not a number (or an infinite one, from a damaged
    // file) holds the LFO still instead of converting garbage.
    double wrapped = 0.0;
    if (std::isfinite(increment))
    {
        wrapped = std::fmod(std::trunc(increment), phaseWrap);
        if (wrapped < 0.0)
            wrapped += phaseWrap;
    }
    phaseStep.store(static_cast<uint32_t>(wrapped), std::memory_order_relaxed);
}

void MLFO::fillTable(int shape) noexcept
{
    if (shape >= 0 && shape < numShapes)
        currentShape.store(shape, std::memory_order_relaxed);
}

float MLFO::tick() noexcept
{
    const Table& t = table();
    const uint32_t index = phase >> 24;
    const float fraction = static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
    phase += phaseStep.load(std::memory_order_relaxed);
    lastOutput = (1.0f - fraction) * t[index] + fraction * t[index + 1];
    return lastOutput;
}
