/*
 * Computes biquad coefficients in double for a filter type, cutoff, rate and Q, divides them by a0
 * and stores them as float; a type outside the listed cases becomes a pass-through.
 */
#include "effects/MBiquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void MBiquad::design(int32_t type, float cutoffHz, float sampleRate, float q) noexcept
{
    // A rate of zero or below falls back to 44.1 kHz, so w0 stays finite.
    const double fs = sampleRate > 0.0f ? sampleRate : 44100.0;
    // The cutoff is held between 1 Hz and 0.49 fs, just below Nyquist: 30 kHz at 44.1 kHz becomes
    // 21609 Hz.
    const double fc = std::clamp<double>(cutoffHz, 1.0, 0.49 * fs);
    const double w0 = 2.0 * std::numbers::pi * fc / fs;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0;
    double na1 = -2.0 * cosW0, na2 = 1.0 - alpha, na0 = a0;
    switch (type)
    {
        case InstrumentSettings::LowPass: nb0 = (1.0 - cosW0) / 2.0; nb1 = 1.0 - cosW0; nb2 = (1.0 - cosW0) / 2.0; break;
        case InstrumentSettings::HighPass: nb0 = (1.0 + cosW0) / 2.0; nb1 = -(1.0 + cosW0); nb2 = (1.0 + cosW0) / 2.0; break;
        case InstrumentSettings::BandPassSkirt: nb0 = std::sin(w0) / 2.0; nb1 = 0.0; nb2 = -std::sin(w0) / 2.0; break;
        case InstrumentSettings::BandPassPeak: nb0 = alpha; nb1 = 0.0; nb2 = -alpha; break;
        case InstrumentSettings::Notch: nb0 = 1.0; nb1 = -2.0 * cosW0; nb2 = 1.0; break;
        case InstrumentSettings::AllPass: nb0 = 1.0 - alpha; nb1 = -2.0 * cosW0; nb2 = 1.0 + alpha; break;
        default: // peaking and shelves at 0 dB: flat
            nb0 = 1.0; nb1 = 0.0; nb2 = 0.0; na0 = 1.0; na1 = 0.0; na2 = 0.0;
            break;
    }
    // Dividing by na0 normalises a0 to 1; the default case sets na0 to 1, so its b0 stays exactly
    // 1.
    b0 = static_cast<float>(nb0 / na0);
    b1 = static_cast<float>(nb1 / na0);
    b2 = static_cast<float>(nb2 / na0);
    a1 = static_cast<float>(na1 / na0);
    a2 = static_cast<float>(na2 / na0);
}
