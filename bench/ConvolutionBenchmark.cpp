// Cost of the zero-latency convolver as the impulse-response stage runs it: one
// ImprovConv, head block 128, tail block 4096, one sample per call. Reports the
// mean nanoseconds per sample, the spread of single calls and the worst one, and
// the mean of the calls where extra work lands: each 128-sample block end (the
// head's partition sum and a middle-stage block) and each 4096-sample period end
// (for responses longer than 8192 samples, the whole tail stage). A response of
// 4274 samples has no tail stage, so a second run with 20000 samples shows it.
// The worst call also catches preemption by other processes on a busy machine.
//
//   kx17_convolution_bench [seconds-of-audio]     (default 20, at 44.1 kHz)

#include "effects/convolution/ImprovConv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;

// A decaying noise burst: its level does not change the cost, only its length does.
std::vector<float> decayingResponse(size_t length)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> ir(length);
    for (size_t i = 0; i < length; ++i)
        ir[i] = uniform(rng) * std::exp(-static_cast<float>(i) / 600.0f) + (i + 1 == length ? 0.01f : 0.0f);
    return ir;
}

struct Figures
{
    double mean = 0.0;
    double median = 0.0;
    double percentile999 = 0.0;
    double worst = 0.0;
    double headBoundary = 0.0;  // mean of calls that complete a 128-sample block
    double tailBoundary = 0.0;  // mean of calls that complete a 4096-sample period
};

Figures measure(size_t irLength, size_t samples)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<float> ir = decayingResponse(irLength);
    fftconvolver::ImprovConv conv;
    conv.init(128, 4096, ir.data(), ir.size());

    std::mt19937 rng(2);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> input(8192);
    for (float& v : input)
        v = uniform(rng);

    // Two tail periods of warm-up, so every stage has run and the timed calls
    // stay aligned with the periods (call i completes sample 8192 + i + 1).
    float sink = 0.0f;
    for (size_t i = 0; i < 8192; ++i)
    {
        float y;
        conv.process(&input[i], &y, 1);
        sink += y;
    }

    std::vector<double> durations(samples);
    for (size_t i = 0; i < samples; ++i)
    {
        float y;
        const auto before = Clock::now();
        conv.process(&input[i & 8191], &y, 1);
        durations[i] = std::chrono::duration<double, std::nano>(Clock::now() - before).count();
        sink += y;
    }
    // Keep the output alive so the work is not optimised away.
    volatile float keep = sink;
    (void)keep;

    Figures f;
    double headSum = 0.0, tailSum = 0.0;
    size_t headCount = 0, tailCount = 0;
    for (size_t i = 0; i < samples; ++i)
    {
        f.mean += durations[i];
        if ((i + 1) % 4096 == 0)
        {
            tailSum += durations[i];
            ++tailCount;
        }
        else if ((i + 1) % 128 == 0)
        {
            headSum += durations[i];
            ++headCount;
        }
    }
    f.mean /= static_cast<double>(samples);
    f.headBoundary = headCount > 0 ? headSum / static_cast<double>(headCount) : 0.0;
    f.tailBoundary = tailCount > 0 ? tailSum / static_cast<double>(tailCount) : 0.0;
    std::sort(durations.begin(), durations.end());
    f.median = durations[samples / 2];
    f.percentile999 = durations[std::min(samples - 1, samples * 999 / 1000)];
    f.worst = durations.back();
    return f;
}

void report(size_t irLength, size_t samples)
{
    const Figures f = measure(irLength, samples);
    std::printf("response %5zu: mean %7.0f ns/sample (%4.1f%% of a core per channel), median %7.0f ns, "
                "99.9%% %7.0f ns, worst %8.0f ns; block ends %7.0f ns, period ends %8.0f ns\n",
                irLength, f.mean, f.mean * sampleRate / 1e7, f.median, f.percentile999, f.worst, f.headBoundary,
                f.tailBoundary);
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const size_t samples = static_cast<size_t>(std::max(1.0, seconds) * sampleRate);
    std::printf("ImprovConv, head 128, tail 4096, one sample per call, %zu timed calls (each includes two clock reads)\n",
                samples);
    report(4274, samples);   // the impulse-response stage: head + middle
    report(20000, samples);  // with a tail stage, for comparison
    return 0;
}
