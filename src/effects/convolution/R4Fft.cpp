#include "effects/convolution/R4Fft.h"

#include <algorithm>
#include <cmath>

namespace audiofft
{

namespace
{

bool isPowerOfTwo(size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// The sums and differences a radix-4 butterfly of span l (in doubles) at j starts
// from: its four complex inputs at j, j + l, j + 2l and j + 3l. Every butterfly
// below reads them the same way and differs only in its twiddles.
struct Butterfly
{
    int j, j1, j2, j3;
    double x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;

    Butterfly(const double* a, int at, int l) noexcept
        : j(at), j1(at + l), j2(j1 + l), j3(j2 + l),
          x0r(a[j] + a[j1]), x0i(a[j + 1] + a[j1 + 1]), x1r(a[j] - a[j1]), x1i(a[j + 1] - a[j1 + 1]),
          x2r(a[j2] + a[j3]), x2i(a[j2 + 1] + a[j3 + 1]), x3r(a[j2] - a[j3]), x3i(a[j2 + 1] - a[j3 + 1])
    {
    }

    // The first output, which no twiddle turns.
    void writeSum(double* a) const noexcept
    {
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
    }
};

// The twiddles of one butterfly: its outputs at j + l, j + 2l and j + 3l are
// turned by w1, w2 and w3.
struct Twiddles
{
    double w1r, w1i, w2r, w2i, w3r, w3i;
};

inline void twiddledButterfly(double* a, int j, int l, const Twiddles& t)
{
    const Butterfly b(a, j, l);
    b.writeSum(a);
    double xr = b.x0r - b.x2r;
    double xi = b.x0i - b.x2i;
    a[b.j2] = t.w2r * xr - t.w2i * xi;
    a[b.j2 + 1] = t.w2r * xi + t.w2i * xr;
    xr = b.x1r - b.x3i;
    xi = b.x1i + b.x3r;
    a[b.j1] = t.w1r * xr - t.w1i * xi;
    a[b.j1 + 1] = t.w1r * xi + t.w1i * xr;
    xr = b.x1r + b.x3i;
    xi = b.x1i - b.x3r;
    a[b.j3] = t.w3r * xr - t.w3i * xi;
    a[b.j3 + 1] = t.w3r * xi + t.w3i * xr;
}

// Visits the bin pairs j and n - j that the real split step combines, with their
// twiddle and the difference and sum of the pair the step starts from.
template <typename Step>
inline void forEachSplitPair(int n, const double* a, int nc, const double* c, Step step)
{
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        step(j, k, wkr, wki, a[j] - a[k], a[j + 1] + a[k + 1]);
    }
}

} // namespace

void R4Fft::init(size_t n)
{
    if (n == pointCount)
        return;

    if (n < 2 || !isPowerOfTwo(n))
    {
        pointCount = 0;
        bitReversalWork.clear();
        bitReversalWork.shrink_to_fit();
        twiddles.clear();
        twiddles.shrink_to_fit();
        workBuffer.clear();
        workBuffer.shrink_to_fit();
        return;
    }

    pointCount = n;
    bitReversalWork.assign(static_cast<size_t>(std::sqrt(static_cast<double>(n))) + 2, 0);
    // N/2 entries hold both tables; N = 2 still gets one slot so data() is valid.
    twiddles.assign(std::max<size_t>(n / 2, 1), 0.0);
    workBuffer.assign(n, 0.0);

    const int quarter = static_cast<int>(n / 4);
    makeComplexTable(quarter);
    makeRealTable(quarter);
}

// Cos/sin pairs of the complex transform, stored in bit-reversed order so the
// butterflies read them sequentially.
void R4Fft::makeComplexTable(int nw)
{
    int* ip = bitReversalWork.data();
    double* w = twiddles.data();
    ip[0] = nw;
    ip[1] = 1;
    if (nw <= 2)
        return;

    const int h = nw >> 1;
    const double delta = std::atan(1.0) / h;
    w[0] = 1.0;
    w[1] = 0.0;
    w[h] = std::cos(delta * h);
    w[h + 1] = w[h];
    if (h > 2)
    {
        for (int j = 2; j < h; j += 2)
        {
            const double x = std::cos(delta * j);
            const double y = std::sin(delta * j);
            w[j] = x;
            w[j + 1] = y;
            w[nw - j] = y;
            w[nw - j + 1] = x;
        }
        bitReverse(nw, ip + 2, w);
    }
}

// Half-scaled cosines (and, mirrored, sines) for the real-input split step.
void R4Fft::makeRealTable(int nc)
{
    int* ip = bitReversalWork.data();
    double* c = twiddles.data() + ip[0];
    ip[1] = nc;
    if (nc <= 1)
        return;

    const int g = nc >> 1;
    const double delta = std::atan(1.0) / g;
    c[0] = std::cos(delta * g);
    c[g] = 0.5 * c[0];
    for (int j = 1; j < g; ++j)
    {
        c[j] = 0.5 * std::cos(delta * j);
        c[nc - j] = 0.5 * std::sin(delta * j);
    }
}

R4Fft::Workspace R4Fft::workspace() noexcept
{
    if (pointCount == 0)
        return {};
    return { static_cast<int>(pointCount), workBuffer.data(), twiddles.data(), bitReversalWork[0], bitReversalWork[1] };
}

void R4Fft::fft(const float* data, float* re, float* im)
{
    const auto [n, a, w, nw, nc] = workspace();
    if (n == 0)
        return;

    for (int i = 0; i < n; ++i)
        a[i] = data[i];

    if (n > 4)
    {
        bitReverse(n, bitReversalWork.data() + 2, a);
        complexForward(n, a, w);
        realSplitForward(n, a, nc, w + nw);
    }
    else if (n == 4)
    {
        complexForward(n, a, w);
    }
    const double difference = a[0] - a[1];
    a[0] += a[1];
    a[1] = difference;

    // a[2k] and a[2k+1] hold the cosine and sine sums of bin k; with the
    // exp(-i...) kernel the imaginary part is minus the sine sum. a[1] holds the
    // (real) Nyquist bin.
    const int half = n / 2;
    for (int k = 0; k < half; ++k)
    {
        re[k] = static_cast<float>(a[2 * k]);
        im[k] = static_cast<float>(-a[2 * k + 1]);
    }
    re[half] = static_cast<float>(a[1]);
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void R4Fft::ifft(float* data, const float* re, const float* im)
{
    const auto [n, a, w, nw, nc] = workspace();
    if (n == 0)
        return;

    const int half = n / 2;
    for (int k = 0; k < half; ++k)
    {
        a[2 * k] = re[k];
        a[2 * k + 1] = -static_cast<double>(im[k]);
    }
    a[1] = re[half];

    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4)
    {
        realSplitBackward(n, a, nc, w + nw);
        bitReverse(n, bitReversalWork.data() + 2, a);
        complexBackward(n, a, w);
    }
    else if (n == 4)
    {
        complexForward(n, a, w);
    }

    const double scale = 2.0 / n;
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<float>(a[i] * scale);
}

// Bit-reversal permutation of the n/2 complex values in a. ip[] receives the
// reversed offsets of the first sqrt-sized index range; pairs are swapped in
// groups built from them.
void R4Fft::bitReverse(int n, int* ip, double* a)
{
    auto swapPair = [a](int p, int q) {
        const double xr = a[p];
        const double xi = a[p + 1];
        a[p] = a[q];
        a[p + 1] = a[q + 1];
        a[q] = xr;
        a[q + 1] = xi;
    };

    ip[0] = 0;
    int l = n;
    int m = 1;
    while ((m << 3) < l)
    {
        l >>= 1;
        for (int j = 0; j < m; ++j)
            ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    const int m2 = 2 * m;
    if ((m << 3) == l)
    {
        for (int k = 0; k < m; ++k)
        {
            for (int j = 0; j < k; ++j)
            {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swapPair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(j1, k1);
                j1 += m2;
                k1 -= m2;
                swapPair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(j1, k1);
            }
            const int j1 = 2 * k + m2 + ip[k];
            swapPair(j1, j1 + m2);
        }
    }
    else
    {
        for (int k = 1; k < m; ++k)
        {
            for (int j = 0; j < k; ++j)
            {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swapPair(j1, k1);
                j1 += m2;
                k1 += m2;
                swapPair(j1, k1);
            }
        }
    }
}

// The radix-4 passes both directions share, with growing span; returns the span
// left for the last pass.
int R4Fft::radix4Stages(int n, double* a, const double* w)
{
    int l = 2;
    while ((l << 2) < n)
    {
        middleStage(n, l, a, w);
        l <<= 2;
    }
    return l;
}

// Complex transform with exp(+i...) kernel on bit-reversed input: a first radix-4
// pass over groups of eight values, radix-4 passes with growing span, and a last
// radix-4 or radix-2 pass depending on the remaining factor.
void R4Fft::complexForward(int n, double* a, const double* w)
{
    const int l = radix4Stages(n, a, w);
    if ((l << 2) == n)
    {
        unitButterflies(l, a);
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Same passes as complexForward, with the last pass producing the complex
// conjugate: together with a conjugated input (from the backward split step)
// this is the transform with exp(-i...) kernel.
void R4Fft::complexBackward(int n, double* a, const double* w)
{
    const int l = radix4Stages(n, a, w);
    if ((l << 2) == n)
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            const double x0r = a[j] + a[j1];
            const double x0i = -a[j + 1] - a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = -a[j + 1] + a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Radix-4 butterflies of span l (in doubles) whose twiddle factors are all 1: the
// first group of a middle pass, and the whole last pass of a forward transform.
void R4Fft::unitButterflies(int l, double* a)
{
    for (int j = 0; j < l; j += 2)
    {
        const Butterfly b(a, j, l);
        b.writeSum(a);
        a[b.j2] = b.x0r - b.x2r;
        a[b.j2 + 1] = b.x0i - b.x2i;
        a[b.j1] = b.x1r - b.x3i;
        a[b.j1 + 1] = b.x1i + b.x3r;
        a[b.j3] = b.x1r + b.x3i;
        a[b.j3 + 1] = b.x1i - b.x3r;
    }
}

// One radix-4 pass with span l (in doubles): butterflies over groups of 4l.
// The first two groups need only trivial twiddles (1 and exp(i*pi/4)); after
// them, groups come in pairs whose second w2 is the first's turned by i.
void R4Fft::middleStage(int n, int l, double* a, const double* w)
{
    const int m = l << 2;
    unitButterflies(l, a);

    const double wk1rFixed = w[2];
    for (int j = m; j < l + m; j += 2)
    {
        const Butterfly b(a, j, l);
        b.writeSum(a);
        a[b.j2] = b.x2i - b.x0i;
        a[b.j2 + 1] = b.x0r - b.x2r;
        double xr = b.x1r - b.x3i;
        double xi = b.x1i + b.x3r;
        a[b.j1] = wk1rFixed * (xr - xi);
        a[b.j1 + 1] = wk1rFixed * (xr + xi);
        xr = b.x3i + b.x1r;
        xi = b.x3r - b.x1i;
        a[b.j3] = wk1rFixed * (xi - xr);
        a[b.j3 + 1] = wk1rFixed * (xi + xr);
    }

    int k1 = 0;
    const int m2 = 2 * m;
    for (int k = m2; k < n; k += m2)
    {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        double wk1r = w[k2];
        double wk1i = w[k2 + 1];
        const Twiddles first { wk1r, wk1i, wk2r, wk2i, wk1r - 2 * wk2i * wk1i, 2 * wk2i * wk1r - wk1i };
        for (int j = k; j < l + k; j += 2)
            twiddledButterfly(a, j, l, first);

        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        const Twiddles second { wk1r, wk1i, -wk2i, wk2r, wk1r - 2 * wk2r * wk1i, 2 * wk2r * wk1r - wk1i };
        for (int j = k + m; j < l + (k + m); j += 2)
            twiddledButterfly(a, j, l, second);
    }
}

// Turns the n/2-point complex transform of the interleaved real input into the
// spectrum of the real sequence by combining bins k and n/2 - k.
void R4Fft::realSplitForward(int n, double* a, int nc, const double* c)
{
    forEachSplitPair(n, a, nc, c, [a](int j, int k, double wkr, double wki, double xr, double xi) {
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    });
}

// Undoes realSplitForward, leaving the data conjugated for complexBackward.
void R4Fft::realSplitBackward(int n, double* a, int nc, const double* c)
{
    a[1] = -a[1];
    forEachSplitPair(n, a, nc, c, [a](int j, int k, double wkr, double wki, double xr, double xi) {
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    });
    const int m = n >> 1;
    a[m + 1] = -a[m + 1];
}

} // namespace audiofft
