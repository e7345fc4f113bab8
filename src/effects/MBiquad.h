#pragma once

// One channel of the master filter: a second-order section with its coefficients
// normalised by a0 and its state.
struct MBiquad
{
    enum Type
    {
        LowPass = 1,
        HighPass = 2,
        BandPassSkirt = 3,  // constant skirt gain
        BandPassPeak = 4,   // 0 dB peak
        Notch = 5,
        AllPass = 6,
        // 7 and above: peaking and shelving forms at 0 dB gain, which pass the signal unchanged
    };

    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // The audio-EQ-cookbook filter of that type at cutoff Hz. The cutoff is kept below
    // the Nyquist frequency, where the design would turn unstable.
    void design(int type, float cutoffHz, float sampleRate, float q) noexcept;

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
