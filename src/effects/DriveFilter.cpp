/*
 * Turns a drive setting and the oversampled rate into the normalised coefficients that
 * DriveFilter::process runs, by the bilinear transform with k = 2 fs.
 */
#include "effects/DriveFilter.h"

void DriveFilter::design(double drive, double oversampledRate) noexcept
{
    // Drive 1 gives 4.7 kOhm; drive 0 gives 1.0047 MOhm.
    const double r = 4700.0 + 1.0e6 * (1.0 - drive);
    const double c1 = 0.047e-6, c2 = 10.0e-12, rf = 1.0e6;
    const double k = 2.0 * oversampledRate;
    const double p = c1 * c2 * r * rf;
    const double h = c1 * r + c2 * rf;
    const double pk2 = p * k * k;

    // G - H = c1 rf.
    const double a0 = 1.0 + k * h + pk2;
    beta = k * c1 * rf / a0;
    a1 = (2.0 - 2.0 * pk2) / a0;
    a2 = (1.0 - k * h + pk2) / a0;
}
