#pragma once

#include <array>

// Pitch-ratio and gain tables shared by every engine, read on the audio thread in
// place of pow(): ratios at 1-cent steps over +-24 semitones and gains at 0.01 dB
// steps over -60..0 dB. Lookups truncate towards zero to the step below the exact
// value; outside the tables' ranges the value is computed directly.

constexpr int semitoneRatioTableSize = 4801;  // -2400..+2400 cents
constexpr int decibelGainTableSize = 6001;    // -60.00..0.00 dB

// Fills both tables. Safe to call from any number of threads, any number of
// times: the work is done once and every caller returns after it is done.
void fillSharedTables();

// Pitch ratio of an offset in semitones, 2^(semitones / 12).
float semitoneRatio(float semitones) noexcept;

// Linear gain of a level in dB, 10^(dB / 20).
float decibelGain(float dB) noexcept;

// The raw tables; entry k of semitoneRatioTable is 2^((k - 2400) / 1200), entry k
// of decibelGainTable is 10^((k - 6000) / 2000). All zeros until filled.
extern const std::array<float, semitoneRatioTableSize>& semitoneRatioTable;
extern const std::array<float, decibelGainTableSize>& decibelGainTable;
