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

void R4Fft::fft(const float* data, float* re, float* im)
{
    const int n = static_cast<int>(pointCount);
    if (n == 0)
        return;

    double* a = workBuffer.data();
    const double* w = twiddles.data();
    const int nw = bitReversalWork[0];
    const int nc = bitReversalWork[1];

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
    const int n = static_cast<int>(pointCount);
    if (n == 0)
        return;

    double* a = workBuffer.data();
    const double* w = twiddles.data();
    const int nw = bitReversalWork[0];
    const int nc = bitReversalWork[1];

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

// The radix-4 passes both directions share; returns the span left for the last pass.
int R4Fft::radix4Stages(int n, double* a, const double* w)
{
    int l = 2;
    if (n > 8)
    {
        firstStage(n, a, w);
        l = 8;
        while ((l << 2) < n)
        {
            middleStage(n, l, a, w);
            l <<= 2;
        }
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

// First radix-4 pass: butterflies of span one complex value over every block of
// eight, each block with its own twiddles from the bit-reversed table.
void R4Fft::firstStage(int n, double* a, const double* w)
{
    double x0r = a[0] + a[2];
    double x0i = a[1] + a[3];
    double x1r = a[0] - a[2];
    double x1i = a[1] - a[3];
    double x2r = a[4] + a[6];
    double x2i = a[5] + a[7];
    double x3r = a[4] - a[6];
    double x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;

    double wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);

    int k1 = 0;
    for (int j = 16; j < n; j += 16)
    {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        wk1r = w[k2];
        double wk1i = w[k2 + 1];
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;

        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

// Radix-4 butterflies of span l (in doubles) whose twiddle factors are all 1: the
// first group of a middle pass, and the whole last pass of a forward transform.
void R4Fft::unitButterflies(int l, double* a)
{
    for (int j = 0; j < l; j += 2)
    {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        const double x0r = a[j] + a[j1];
        const double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
}

// One radix-4 pass with span l (in doubles): butterflies over groups of 4l.
// The first two groups need only trivial twiddles (1 and exp(i*pi/4)).
void R4Fft::middleStage(int n, int l, double* a, const double* w)
{
    const int m = l << 2;
    unitButterflies(l, a);

    const double wk1rFixed = w[2];
    for (int j = m; j < l + m; j += 2)
    {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        double x0r = a[j] + a[j1];
        double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1rFixed * (x0r - x0i);
        a[j1 + 1] = wk1rFixed * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1rFixed * (x0i - x0r);
        a[j3 + 1] = wk1rFixed * (x0i + x0r);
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
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        for (int j = k; j < l + k; j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            double x0r = a[j] + a[j1];
            double x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }

        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int j = k + m; j < l + (k + m); j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            double x0r = a[j] + a[j1];
            double x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// Turns the n/2-point complex transform of the interleaved real input into the
// spectrum of the real sequence by combining bins k and n/2 - k.
void R4Fft::realSplitForward(int n, double* a, int nc, const double* c)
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
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// Undoes realSplitForward, leaving the data conjugated for complexBackward.
void R4Fft::realSplitBackward(int n, double* a, int nc, const double* c)
{
    a[1] = -a[1];
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

} // namespace audiofft
