#include "voices/SharedTables.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace
{
constexpr int centsPerSide = 2400;       // semitoneRatioTable index of 0 semitones
constexpr int hundredthsDbRange = 6000;  // decibelGainTable index of 0 dB

std::array<float, semitoneRatioTableSize> semitoneRatioEntries {};
std::array<float, decibelGainTableSize> decibelGainEntries {};

// Set (release) after both tables are complete. The audio thread checks it
// (acquire) so that a lookup never reads a table still being written, and a
// lookup made before any engine filled them still gets the right value.
std::atomic<bool> tablesReady { false };
std::once_flag fillOnce;
} // namespace

const std::array<float, semitoneRatioTableSize>& semitoneRatioTable = semitoneRatioEntries;
const std::array<float, decibelGainTableSize>& decibelGainTable = decibelGainEntries;

void fillSharedTables()
{
    std::call_once(fillOnce, [] {
        for (int k = 0; k < semitoneRatioTableSize; ++k)
            semitoneRatioEntries[static_cast<std::size_t>(k)] = static_cast<float>(std::exp2((k - centsPerSide) / 1200.0));
        for (int k = 0; k < decibelGainTableSize; ++k)
            decibelGainEntries[static_cast<std::size_t>(k)] = static_cast<float>(std::pow(10.0, (k - hundredthsDbRange) / 2000.0));
        tablesReady.store(true, std::memory_order_release);
    });
}

float semitoneRatio(float semitones) noexcept
{
    if (std::abs(semitones) <= 24.0f && tablesReady.load(std::memory_order_acquire))
        return semitoneRatioEntries[static_cast<size_t>(centsPerSide + static_cast<int>(100.0f * semitones))];
    return std::exp2(semitones / 12.0f);
}

float decibelGain(float dB) noexcept
{
    if (dB >= -60.0f && dB <= 0.0f && tablesReady.load(std::memory_order_acquire))
        return decibelGainEntries[static_cast<size_t>(hundredthsDbRange + static_cast<int>(100.0f * dB))];
    return std::pow(10.0f, dB / 20.0f);
}
