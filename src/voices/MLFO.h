#pragma once

#include "engine/InstrumentSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

// The instrument's one low-frequency oscillator, shared by all voices. It runs
// freely at a rate in hertz and reads one of five waveforms from a 256-point
// wavetable with a 32-bit fixed-point phase: bits 31..24 index the table, bits
// 23..0 are the fraction used to interpolate towards the next entry.
//
// tick() belongs to the audio thread. setSampleRate, setRate and fillTable may be
// called from any thread while it runs: each publishes a single word, so tick()
// always sees one whole waveform and an increment that came from one call.
class MLFO
{
public:
    static constexpr int numShapes = InstrumentSettings::lfoShapeCount;
    static constexpr int tableSize = 256;
    using Table = std::array<float, tableSize + 1>;  // + a guard entry for interpolation

    MLFO();
    virtual ~MLFO() = default;

    MLFO(const MLFO&) = delete;
    MLFO& operator=(const MLFO&) = delete;

    // Rates of zero or below (and NaN) fall back to 44100. The increment is not
    // recomputed here; the next setRate uses the new rate.
    void setSampleRate(float rate) noexcept;
    void setRate(float hz) noexcept;
    // Switches to the waveform of shape (an InstrumentSettings::LfoShape); any other value keeps the current one.
    // The phase runs on, so the output jumps to the new waveform at the same point.
    void fillTable(int shape) noexcept;

    float tick() noexcept;

    float output() const noexcept { return lastOutput; }
    float tickRate() const noexcept { return tickRateHz.load(std::memory_order_relaxed); }
    uint32_t phaseIncrement() const noexcept { return phaseStep.load(std::memory_order_relaxed); }

    // The waveform tick() reads, entries 0..255 plus the guard.
    const Table& table() const noexcept
    {
        return tables[static_cast<std::size_t>(currentShape.load(std::memory_order_relaxed))];
    }

private:
    static std::array<Table, numShapes> buildTables();

    // Every waveform is computed once, up front, so that changing the shape is a
    // single store and never leaves the audio thread a half-written table.
    const std::array<Table, numShapes> tables;
    std::atomic<int> currentShape { InstrumentSettings::Triangle };

    std::atomic<float> tickRateHz { 44100.0f };
    std::atomic<uint32_t> phaseStep { 0 };
    uint32_t phase = 0;
    float lastOutput = 0.0f;
};
