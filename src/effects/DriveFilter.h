#pragma once

// The distortion's op-amp drive stage: (1 + G s + P s^2) / (1 + H s + P s^2),
// bilinear-transformed at the oversampled rate; unity gain at 0 Hz for every drive.
// It runs as the input plus a band-pass, 1 + (G - H) s / (1 + H s + P s^2), whose
// numerator becomes beta (1 - 1/z^2): no cancelling feed-forward sum, and 0 Hz passes
// exactly. Its low pole lies within 6e-5 of z = 1 at drive 0, so the recursion runs
// in double: coefficients rounded to float move that pole by a visible part of its
// distance from 1 (an error of -65 to -107 dB of the peak, mostly at low frequencies).
struct DriveFilter
{
    // Normalised (a0 = 1): no division per sub-sample.
    double beta = 0.0, a1 = 0.0, a2 = 0.0;
    // The last two inputs and band-pass outputs.
    double v1 = 0.0, v2 = 0.0, w1 = 0.0, w2 = 0.0;

    // Drive 0..1 (the series resistance falls from 1 MOhm to 4.7 kOhm).
    void design(double drive, double oversampledRate) noexcept;

    // The block path does these operations in this order on two lanes; only the
    // last product waits for the sub-sample before.
    float process(float v) noexcept
    {
        const double in = v;
        const double w = beta * (in - v2) - a2 * w2 - a1 * w1;
        v2 = v1;
        v1 = in;
        w2 = w1;
        w1 = w;
        return static_cast<float>(in + w);
    }

    void clear() noexcept { v1 = v2 = w1 = w2 = 0.0; }
};
