// Cost of the zero-latency convolver as the impulse-response stage runs it: two
// channels (left and right), one sample per call, at 44.1 kHz, with the built-in
// response (4274 significant samples) and with a 20000-sample one. Each 64-sample
// block is timed; 512-sample blocks are eight of them in a row. Reported per block
// size: the mean, the worst block (which also catches preemption by other
// processes on a busy machine), the heaviest block of the work schedule (for each
// block position in a cycle of 4096 samples the median over the cycles, then the
// largest of those: what the schedule puts on its heaviest block, without the
// preemption), and the share of one core.
//
// The previous convolver (one 256-point transform pair per sample) runs beside the
// partitioned one in alternating rounds, so that the ratio holds even while the
// machine's speed changes from run to run.
//
//   kx17_convolution_bench [seconds-of-audio [head tail]]
//       (default 20 s per case; head and tail block sizes as the stage uses them)

#include "effects/DistortionChannel.h"
#include "effects/convolution/Buffer.h"
#include "effects/convolution/Convolver.h"
#include "effects/convolution/ImprovConv.h"
#include "resources/BuiltinImpulseResponse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr size_t block = 64;
constexpr size_t longBlock = 512;
constexpr size_t cycle = 4096;  // a multiple of every schedule's period, old and new
constexpr int rounds = 10;

using fftconvolver::Buffer;
using fftconvolver::Convolver;

// The convolver as it was before the partitioned stages: a 128-sample head stage
// that transforms its running block on every call, a middle stage and a tail stage
// run whole on the call that completes a 4096-sample period. Kept only to measure
// against.
class PreviousConvolver
{
public:
    static constexpr size_t headSize = 128;
    static constexpr size_t tailSize = 4096;

    void init(const float* ir, size_t irLength)
    {
        const size_t n = Convolver::significantLength(ir, irLength);
        headStage.init(headSize, ir, std::min(n, tailSize));
        if (n > tailSize)
        {
            middleStage.init(headSize, ir + tailSize, std::min(n - tailSize, tailSize));
            middleResult.resize(tailSize);
            middleReady.resize(tailSize);
        }
        if (n > 2 * tailSize)
        {
            tailStage.init(tailSize, ir + 2 * tailSize, n - 2 * tailSize);
            tailResult.resize(tailSize);
            tailReady.resize(tailSize);
        }
        tailInputBlock.resize(tailSize);
    }

    void process(const float* input, float* output, size_t length)
    {
        size_t processed = 0;
        while (processed < length)
        {
            const size_t count = std::min(length - processed, headSize - tailFill % headSize);
            const float* in = input + processed;
            float* out = output + processed;
            std::copy(in, in + count, tailInputBlock.data() + tailFill);
            headStage.process(in, out, count);
            for (auto* ready : { &middleReady, &tailReady })
                if (!ready->empty())
                    for (size_t k = 0; k < count; ++k)
                        out[k] += (*ready)[readyPosition + k];
            readyPosition += count;
            tailFill += count;
            processed += count;

            if (!middleReady.empty() && tailFill % headSize == 0)
            {
                const size_t start = tailFill - headSize;
                middleStage.process(tailInputBlock.data() + start, middleResult.data() + start, headSize);
                if (tailFill == tailSize)
                    middleReady.swap(middleResult);
            }
            if (!tailReady.empty() && tailFill == tailSize)
            {
                tailReady.swap(tailResult);
                tailStage.process(tailInputBlock.data(), tailResult.data(), tailSize);
            }
            if (tailFill == tailSize)
                tailFill = readyPosition = 0;
        }
    }

private:
    Convolver headStage, middleStage, tailStage;
    Buffer<float> middleResult, middleReady, tailResult, tailReady, tailInputBlock;
    size_t tailFill = 0;
    size_t readyPosition = 0;
};

class PartitionedConvolver
{
public:
    PartitionedConvolver(size_t headSize, size_t tailSize) : head(headSize), tail(tailSize) {}
    void init(const float* ir, size_t irLength) { conv.init(head, tail, ir, irLength); }
    void process(const float* input, float* output, size_t length) { conv.process(input, output, length); }

private:
    size_t head, tail;
    fftconvolver::ImprovConv conv;
};

// Calls a convolver one sample at a time, as the effect chain does, or with whole blocks.
template <typename Convolution>
class Caller
{
public:
    template <typename... Args>
    explicit Caller(bool blocks, Args... args) : wholeBlocks(blocks), conv(args...) {}

    void init(const float* ir, size_t irLength) { conv.init(ir, irLength); }

    void process(const float* input, float* output, size_t length)
    {
        if (wholeBlocks)
            conv.process(input, output, length);
        else
            for (size_t i = 0; i < length; ++i)
                conv.process(input + i, output + i, 1);
    }

private:
    bool wholeBlocks;
    Convolution conv;
};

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

// Nanoseconds of every 64-sample block, both channels, in the order played.
struct Timings
{
    std::vector<double> blocks;
};

// One left and one right convolver over `cycles` cycles of input, after a cycle of
// warm-up so that every stage has run; timed blocks start on a cycle boundary.
template <typename Channel>
void run(Channel& left, Channel& right, size_t cycles, Timings& timings)
{
    using Clock = std::chrono::steady_clock;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> inLeft(cycle), inRight(cycle), outLeft(block), outRight(block);
    for (size_t i = 0; i < cycle; ++i)
    {
        inLeft[i] = uniform(rng);
        inRight[i] = uniform(rng);
    }

    float sink = 0.0f;
    for (size_t i = 0; i < cycle; i += block)
    {
        left.process(&inLeft[i], outLeft.data(), block);
        right.process(&inRight[i], outRight.data(), block);
        sink += outLeft[0] + outRight[0];
    }
    for (size_t c = 0; c < cycles; ++c)
        for (size_t i = 0; i < cycle; i += block)
        {
            const auto before = Clock::now();
            left.process(&inLeft[i], outLeft.data(), block);
            right.process(&inRight[i], outRight.data(), block);
            timings.blocks.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
            sink += outLeft[block - 1] + outRight[block - 1];
        }
    // Keep the output alive so the work is not optimised away.
    volatile float keep = sink;
    (void)keep;
}

struct Figures
{
    double mean = 0.0, worst = 0.0, scheduledWorst = 0.0;
};

// Figures for blocks of `group` 64-sample blocks, the timings starting on a cycle.
Figures summarise(const std::vector<double>& blocks, size_t group)
{
    std::vector<double> sums;
    for (size_t i = 0; i + group <= blocks.size(); i += group)
    {
        double sum = 0.0;
        for (size_t k = 0; k < group; ++k)
            sum += blocks[i + k];
        sums.push_back(sum);
    }
    Figures f;
    for (double s : sums)
    {
        f.mean += s;
        f.worst = std::max(f.worst, s);
    }
    f.mean /= static_cast<double>(sums.size());

    const size_t positions = cycle / (block * group);
    for (size_t p = 0; p < positions; ++p)
    {
        std::vector<double> atPosition;
        for (size_t i = p; i < sums.size(); i += positions)
            atPosition.push_back(sums[i]);
        std::nth_element(atPosition.begin(), atPosition.begin() + static_cast<long>(atPosition.size() / 2),
                         atPosition.end());
        f.scheduledWorst = std::max(f.scheduledWorst, atPosition[atPosition.size() / 2]);
    }
    return f;
}

template <typename Make>
void measureRound(Make make, const std::vector<float>& ir, size_t cycles, Timings& timings)
{
    auto left = make();
    auto right = make();
    left->init(ir.data(), ir.size());
    right->init(ir.data(), ir.size());
    run(*left, *right, cycles, timings);
}

void report(const char* what, const std::vector<float>& ir, double seconds, size_t head, size_t tail)
{
    const size_t cyclesPerRound =
        std::max<size_t>(1, static_cast<size_t>(seconds * sampleRate / cycle / static_cast<double>(rounds)));
    Timings previous, partitioned, partitionedBlocks;
    for (int round = 0; round < rounds; ++round)
    {
        measureRound([] { return std::make_unique<Caller<PreviousConvolver>>(false); }, ir, cyclesPerRound, previous);
        measureRound([&] { return std::make_unique<Caller<PartitionedConvolver>>(false, head, tail); }, ir,
                     cyclesPerRound, partitioned);
        measureRound([&] { return std::make_unique<Caller<PartitionedConvolver>>(true, head, tail); }, ir,
                     cyclesPerRound, partitionedBlocks);
    }

    const std::string partitionedName = "partitioned " + std::to_string(head) + "/" + std::to_string(tail);
    const struct
    {
        std::string name;
        const char* calls;
        const Timings* timings;
    } rows[] = { { "previous 128/4096", "sample", &previous },
                 { partitionedName, "sample", &partitioned },
                 { partitionedName, "block", &partitionedBlocks } };

    std::printf("\n%s (%zu samples significant)\n", what, Convolver::significantLength(ir.data(), ir.size()));
    std::printf("%-22s %-7s %9s %9s %9s   %9s %9s %9s   %9s   %s\n", "convolver", "calls", "64 mean", "worst",
                "heaviest", "512 mean", "worst", "heaviest", "% of core", "previous/this");
    double previousMean = 0.0;
    for (const auto& row : rows)
    {
        const Figures small = summarise(row.timings->blocks, 1);
        const Figures large = summarise(row.timings->blocks, longBlock / block);
        const double percent = small.mean / (static_cast<double>(block) / sampleRate * 1e9) * 100.0;
        if (previousMean == 0.0)
            previousMean = small.mean;
        std::printf("%-22s %-7s %9.0f %9.0f %9.0f   %9.0f %9.0f %9.0f   %8.2f%%   %8.1f\n",
                    row.name.c_str(), row.calls, small.mean, small.worst, small.scheduledWorst, large.mean, large.worst,
                    large.scheduledWorst, percent, previousMean / small.mean);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    const size_t head = argc > 3 ? static_cast<size_t>(std::atol(argv[2])) : DistortionChannel::convolverHeadBlock;
    const size_t tail = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : DistortionChannel::convolverTailBlock;
    std::printf("Convolution benchmark: left and right at 44.1 kHz, %.1f s of audio per convolver in %d alternating "
                "rounds.\nNanoseconds per block of 64 and 512 samples (both channels; each block timed with two clock "
                "reads); \"heaviest\": the largest per-position median over cycles of %zu samples\n",
                seconds, rounds, cycle);
    const auto& builtin = builtinImpulseResponse();
    report("built-in response", std::vector<float>(builtin.begin(), builtin.end()), seconds, head, tail);
    report("20000-sample response", decayingResponse(20000), seconds, head, tail);
    return 0;
}
