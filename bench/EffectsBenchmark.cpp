// Cost of the effects on the main output pair, for each effect alone and for the
// whole chain, at 44.1 kHz on a noise signal: the chain over blocks of 64 and 512
// samples against the same chain one stereo sample at a time (processFrame, the
// previous path), measured in alternating rounds of one run.
//
//   kx17_effects_bench [seconds-of-audio-per-case]     (default 5)

#include "effects/EffectChain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int rounds = 10;
constexpr int blockSizes[] = { 64, 512 };

struct Case
{
    const char* name;
    void (*enable)(InstrumentSettings&);
};

struct Cost
{
    double totalNs = 0.0;
    double worstNs = 0.0;
    long blocks = 0;
    long frames = 0;

    double meanBlock() const { return blocks > 0 ? totalNs / static_cast<double>(blocks) : 0.0; }
    double perFrame() const { return frames > 0 ? totalNs / static_cast<double>(frames) : 0.0; }
};

// One chain fed blocks from a looping noise signal; each block timed on its own.
class Runner
{
public:
    Runner(const Case& c, bool sampleBySample, int samplesPerBlock) : perSample(sampleBySample), blockSize(samplesPerBlock)
    {
        chain->prepare(rate);
        auto settings = InstrumentSettings::makeNew();
        c.enable(settings);
        chain->updateSettings(settings);

        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (auto& sample : input)
            sample = noise(random);
    }

    void run(long frames, Cost& cost)
    {
        std::vector<float> left(static_cast<std::size_t>(blockSize)), right(static_cast<std::size_t>(blockSize));
        for (long done = 0; done < frames; done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                left[static_cast<std::size_t>(i)] = input[(position + static_cast<std::size_t>(i)) & mask];
                right[static_cast<std::size_t>(i)] = input[(position + static_cast<std::size_t>(i) + 17) & mask];
            }
            position += static_cast<std::size_t>(blockSize);

            const auto start = std::chrono::steady_clock::now();
            if (perSample)
                for (int i = 0; i < blockSize; ++i)
                    chain->processFrame(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]);
            else
                chain->process(left.data(), right.data(), blockSize);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();

            cost.totalNs += ns;
            cost.worstNs = std::max(cost.worstNs, ns);
            ++cost.blocks;
            cost.frames += blockSize;
            sink += left[0] + right[static_cast<std::size_t>(blockSize - 1)];
        }
    }

    float sink = 0.0f;

private:
    static constexpr std::size_t mask = 4095;
    std::unique_ptr<EffectChain> chain = std::make_unique<EffectChain>();
    std::vector<float> input = std::vector<float>(mask + 1);
    std::size_t position = 0;
    bool perSample;
    int blockSize;
};
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const Case cases[] = {
        { "none", [](InstrumentSettings&) {} },
        { "distortion", [](InstrumentSettings& s) { s.distortionEnable = 1; } },
        { "impulse response", [](InstrumentSettings& s) { s.irEnable = 1; } },
        { "delay", [](InstrumentSettings& s) { s.delayEnable = 1; } },
        { "chorus", [](InstrumentSettings& s) { s.chorusEnable = 1; } },
        { "reverb", [](InstrumentSettings& s) { s.reverbEnable = 1; } },
        { "whole chain", [](InstrumentSettings& s) {
             s.distortionEnable = s.irEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
         } },
    };
    const long framesPerRound = static_cast<long>(seconds * rate / rounds);

    std::printf("Effects benchmark: stereo at 44.1 kHz, %.1f s of audio per case, path and block size, in %d alternating rounds.\n",
                seconds, rounds);
    std::printf("Nanoseconds per block of 64 and 512 samples (each block timed with two clock reads); ns per stereo sample\n"
                "and %% of one core over both block sizes. \"sample\": processFrame on each stereo sample; \"block\": process.\n\n");
    std::printf("%-17s %-7s %9s %9s %10s %9s %10s %10s %14s\n", "effect", "path", "64 mean", "worst", "512 mean", "worst",
                "ns/sample", "% of core", "previous/this");
    float sink = 0.0f;
    for (const auto& c : cases)
    {
        Cost costs[2][2]; // [per sample, block][block size]
        for (int b = 0; b < 2; ++b)
        {
            Runner runners[2] = { Runner(c, true, blockSizes[b]), Runner(c, false, blockSizes[b]) };
            for (int round = 0; round < rounds; ++round)
                for (int path = 0; path < 2; ++path)
                    runners[path].run(framesPerRound, costs[path][b]);
            sink += runners[0].sink + runners[1].sink;
        }
        double perFrame[2];
        for (int path = 0; path < 2; ++path)
        {
            const Cost& small = costs[path][0];
            const Cost& large = costs[path][1];
            perFrame[path] = (small.totalNs + large.totalNs) / static_cast<double>(small.frames + large.frames);
            std::printf("%-17s %-7s %9.0f %9.0f %10.0f %9.0f %10.1f %9.2f%%", path == 0 ? c.name : "", path == 0 ? "sample" : "block",
                        small.meanBlock(), small.worstNs, large.meanBlock(), large.worstNs, perFrame[path],
                        perFrame[path] / (1e9 / rate) * 100.0);
            if (path == 1)
                std::printf(" %14.2f", perFrame[1] > 0.0 ? perFrame[0] / perFrame[1] : 0.0);
            std::printf("\n");
        }
    }
    if (sink == 12345.0f)
        std::puts("");
    return 0;
}
