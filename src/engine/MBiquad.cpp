/*
 * Turns a filter type, cutoff, sample rate and Q into five second-order coefficients, each divided
 * by a0. Any type other than HighPass gets the low-pass numerator.
 */
#include "engine/MBiquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void MBiquad::design(int type, float cutoffHz, float sampleRate, float q) noexcept
{
    // A rate of zero or less, or NaN, falls back to 44100 Hz.
    const double fs = sampleRate > 0.0f ? sampleRate : 44100.0;
    // Keeps w0 below pi; at 44100 Hz the cutoff tops out at 21609 Hz.
    const double fc = std::clamp<double>(cutoffHz, 1.0, 0.49 * fs);
    const double w0 = 2.0 * std::numbers::pi * fc / fs;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    double nb0, nb1, nb2;
    if (type == HighPass)
    {
        nb0 = (1.0 + cosW0) / 2.0;
        nb1 = -(1.0 + cosW0);
        nb2 = (1.0 + cosW0) / 2.0;
    }
    else
    {
        nb0 = (1.0 - cosW0) / 2.0;
        nb1 = 1.0 - cosW0;
        nb2 = (1.0 - cosW0) / 2.0;
    }
    // After this division the denominator's leading term is one, so a0 itself is not stored.
    b0 = static_cast<float>(nb0 / a0);
    b1 = static_cast<float>(nb1 / a0);
    b2 = static_cast<float>(nb2 / a0);
    a1 = static_cast<float>(-2.0 * cosW0 / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}
