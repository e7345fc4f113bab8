#pragma once

#include "effects/convolution/FFTAbstract.h"

#include <cstdint>
#include <vector>

namespace audiofft
{

// Radix-4 real FFT in double precision. The real input is treated as N/2 complex
// values: bit reversal, a radix-4 complex transform, then a split step that turns
// it into the spectrum of the real sequence. Twiddle tables are built in init();
// fft() and ifft() allocate nothing.
class R4Fft : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override = default;

    R4Fft(const R4Fft&) = delete;
    R4Fft& operator=(const R4Fft&) = delete;

    // size must be 0 or a power of two >= 2; any other value leaves the
    // transform empty, and an empty transform writes nothing.
    void init(size_t size) override;
    void fft(const float* data, float* re, float* im) override;
    void ifft(float* data, const float* re, const float* im) override;

    size_t size() const { return static_cast<size_t>(pointCount); }

private:
    // What one transform works on: n values in a, the complex-FFT table w (nw
    // entries) and the split-step cosines after it (nc); n is 0 while empty.
    struct Workspace
    {
        int n = 0;
        double* a = nullptr;
        const double* w = nullptr;
        int nw = 0;
        int nc = 0;
    };
    Workspace workspace() noexcept;

    void makeComplexTable(int nw);
    void makeRealTable(int nc);

    static void bitReverse(int n, int* ip, double* a);
    static void complexForward(int n, double* a, const double* w);
    static void complexBackward(int n, double* a, const double* w);
    static int radix4Stages(int n, double* a, const double* w);
    static void middleStage(int n, int l, double* a, const double* w);
    static void unitButterflies(int l, double* a);
    static void realSplitForward(int n, double* a, int nc, const double* c);
    static void realSplitBackward(int n, double* a, int nc, const double* c);

    std::uint64_t pointCount = 0;
    std::vector<std::int32_t> bitReversalWork;  // [0] complex table size, [1] real table size, then work area
    std::vector<double> twiddles;               // N/4 complex-FFT entries, then N/4 real-split cosines
    std::vector<double> workBuffer;             // N values, transformed in place
};

} // namespace audiofft
