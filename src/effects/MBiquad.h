#pragma once

#include "engine/InstrumentSettings.h"

#include <cstdint>

// One channel of the master filter: a second-order section with its coefficients
// normalised by a0 and its state.
struct MBiquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // The audio-EQ-cookbook filter of that type (an InstrumentSettings::FilterType
    // code; any other passes the signal unchanged) at cutoff Hz. The cutoff is kept below
    // the Nyquist frequency, where the design would turn unstable.
    void design(int32_t type, float cutoffHz, float sampleRate, float q) noexcept;

    float process(float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
