// Cost of the effects on the main output pair, for each effect alone and for the
// whole chain, at 44.1 kHz on a noise signal: the chain over blocks of 64 and 512
// samples against the same chain one stereo sample at a time (processFrame, the
// previous path), measured in alternating rounds of one run. Then the distortion's
// block path against its previous version (bench/PreviousDistortion.h) in the same
// way, and how far apart their samples are.
//
//   kx17_effects_bench [seconds-of-audio-per-case [effect]]     (default 5; every effect)

#include "PreviousDistortion.h"

#include "effects/EffectChain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
// One stereo sample at this rate has 1e9 / 44100, about 22676 ns, of real time: the budget
// printRows divides by.
constexpr double rate = 44100.0;
// Each path and block size gets seconds / rounds of audio per round: 5 s gives 22050 frames in
// each of 10 rounds.
constexpr int rounds = 10;
constexpr int blockSizes[] = { 64, 512 };

// One row: the name is matched against the command-line filter, and enable switches effects on in
// fresh settings.
struct Case
{
    const char* name;
    void (*enable)(InstrumentSettings&);
};

// Totals accumulate over every round of one path and block size; frames counts samples actually
// processed, which can exceed the request because runs end on a whole block.
struct Cost
{
    double totalNs = 0.0;
    double worstNs = 0.0;
    long blocks = 0;
    long frames = 0;

    // Both averages return zero when nothing ran instead of dividing by zero.
    double meanBlock() const { return blocks > 0 ? totalNs / static_cast<double>(blocks) : 0.0; }
    double perFrame() const { return frames > 0 ? totalNs / static_cast<double>(frames) : 0.0; }
};

using Process = std::function<void(float* left, float* right, int numSamples)>;

// A chain prepared at the benchmark's rate with one case's effects switched on.
std::shared_ptr<EffectChain> makeChain(const Case& c)
{
    // Shared ownership because the lambdas copy the pointer, so the chain lives as long as any
    // copy of the returned function.
    auto chain = std::make_shared<EffectChain>();
    chain->prepare(rate);
    auto settings = InstrumentSettings::makeNew();
    c.enable(settings);
    chain->updateSettings(settings);
    return chain;
}

Process chainProcess(const Case& c, bool perSample)
{
    auto chain = makeChain(c);
    // The per-sample reference: processFrame once per stereo sample instead of process on the
    // whole block.
    if (perSample)
        return [chain](float* left, float* right, int numSamples) {
            for (int i = 0; i < numSamples; ++i)
                chain->processFrame(left[i], right[i]);
        };
    return [chain](float* left, float* right, int numSamples) { chain->process(left, right, numSamples); };
}

// One processor fed blocks from a looping noise signal; each block timed on its own.
class Runner
{
public:
    // A fixed seed gives every runner, and every run of the program, the same 4096-sample loop.
    Runner(Process blockProcess, int samplesPerBlock) : process(std::move(blockProcess)), blockSize(samplesPerBlock)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (auto& sample : input)
            sample = noise(random);
    }

    // Runs whole blocks until at least frames samples are done, so the count rounds up: 22050
    // frames at 512 per block run 44 blocks, 22528 frames. The read position persists, so later
    // rounds continue through the loop.
    void run(long frames, Cost& cost)
    {
        std::vector<float> left(static_cast<std::size_t>(blockSize)), right(static_cast<std::size_t>(blockSize));
        for (long done = 0; done < frames; done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // Masking wraps the read into the loop; it works only because mask + 1 is a power
                // of two.
                left[static_cast<std::size_t>(i)] = input[(position + static_cast<std::size_t>(i)) & mask];
                // The right channel reads 17 samples ahead, so the channels differ without a
                // second buffer.
                right[static_cast<std::size_t>(i)] = input[(position + static_cast<std::size_t>(i) + 17) & mask];
            }
            position += static_cast<std::size_t>(blockSize);

            const auto start = std::chrono::steady_clock::now();
            // Processing is in place, so the buffers are refilled from the loop before each block;
            // copying sits outside the clock reads.
            process(left.data(), right.data(), blockSize);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();

            cost.totalNs += ns;
            cost.worstNs = std::max(cost.worstNs, ns);
            ++cost.blocks;
            cost.frames += blockSize;
            // Feeding output into sink, which main tests, keeps the processing from being dropped
            // as unused.
            sink += left[0] + right[static_cast<std::size_t>(blockSize - 1)];
        }
    }

    float sink = 0.0f;

private:
    static constexpr std::size_t mask = 4095;
    Process process;
    std::vector<float> input = std::vector<float>(mask + 1);
    std::size_t position = 0;
    int blockSize;
};

// Two processors in alternating rounds for each block size: costs[path][block size].
template <typename Make>
void measurePair(Make make, long framesPerRound, Cost (&costs)[2][2], float& sink)
{
    for (int b = 0; b < 2; ++b)
    {
        // Runners are built once per block size and kept through all rounds, so each chain carries
        // its state from round to round.
        Runner runners[2] = { Runner(make(0), blockSizes[b]), Runner(make(1), blockSizes[b]) };
        // Path 0 runs before path 1 in every round, so a slow drift in the machine's speed lands
        // on both alike.
        for (int round = 0; round < rounds; ++round)
            for (int path = 0; path < 2; ++path)
                runners[path].run(framesPerRound, costs[path][b]);
        sink += runners[0].sink + runners[1].sink;
    }
}

void printRows(const char* name, const char* const (&paths)[2], const Cost (&costs)[2][2])
{
    double perFrame[2];
    for (int path = 0; path < 2; ++path)
    {
        const Cost& small = costs[path][0];
        const Cost& large = costs[path][1];
        // Pools both block sizes as total time over total frames, weighting by frames rather than
        // averaging the two block sizes.
        perFrame[path] = (small.totalNs + large.totalNs) / static_cast<double>(small.frames + large.frames);
        // 226.8 ns per stereo sample is 1% of the roughly 22676 ns budget.
        std::printf("%-17s %-8s %9.0f %9.0f %10.0f %9.0f %10.1f %9.2f%%", path == 0 ? name : "", paths[path], small.meanBlock(),
                    small.worstNs, large.meanBlock(), large.worstNs, perFrame[path], perFrame[path] / (1e9 / rate) * 100.0);
        // Only the second row gets the ratio, path 0 over path 1: above 1 means path 1 is faster;
        // a zero cost prints 0.
        if (path == 1)
            std::printf(" %14.2f", perFrame[1] > 0.0 ? perFrame[0] / perFrame[1] : 0.0);
        std::printf("\n");
    }
}

// The largest difference between the previous distortion's samples and today's, in
// dB of today's peak, over two seconds of a signal at one drive.
double distortionDifferenceDb(float drive, float gain, float mix, const std::vector<float>& left, const std::vector<float>& right)
{
    const Case distortion { "", [](InstrumentSettings& s) { s.distortionEnable = 1; } };
    auto chain = std::make_unique<EffectChain>();
    chain->prepare(rate);
    auto settings = InstrumentSettings::makeNew();
    distortion.enable(settings);
    settings.distortionDrive = drive;
    settings.distortionGain = gain;
    settings.distortionMix = mix;
    chain->updateSettings(settings);
    PreviousDistortion previous(drive, gain, mix, rate);

    // Each processor works in place on its own copy of the same input, so outputs compare sample
    // by sample.
    auto thisLeft = left, thisRight = right, previousLeft = left, previousRight = right;
    const int n = static_cast<int>(left.size());
    chain->process(thisLeft.data(), thisRight.data(), n);
    previous.process(previousLeft.data(), previousRight.data(), n);
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        peak = std::max({ peak, std::abs(static_cast<double>(thisLeft[i])), std::abs(static_cast<double>(thisRight[i])) });
        worst = std::max({ worst, std::abs(static_cast<double>(thisLeft[i]) - previousLeft[i]),
                           std::abs(static_cast<double>(thisRight[i]) - previousRight[i]) });
    }
    // Peak and difference span both channels: 0.001 against a peak of 1 gives -60 dB, and
    // identical outputs give negative infinity.
    return 20.0 * std::log10(worst / peak);
}

void compareWithPreviousDistortion(long framesPerRound, float& sink)
{
    const Case distortion { "", [](InstrumentSettings& s) { s.distortionEnable = 1; } };
    const auto defaults = InstrumentSettings::makeNew();
    Cost costs[2][2];
    measurePair(
        [&](int path) -> Process {
            // Path 1 is the chain's block path and path 0 the previous distortion at the default
            // drive, gain and mix, so the ratio reads previous over block.
            if (path == 1)
                return chainProcess(distortion, false);
            auto previous = std::make_shared<PreviousDistortion>(defaults.distortionDrive, defaults.distortionGain,
                                                                 defaults.distortionMix, rate);
            return [previous](float* left, float* right, int numSamples) { previous->process(left, right, numSamples); };
        },
        framesPerRound, costs, sink);
    std::printf("\nThe distortion's block path before and after its drive filter ran in double, in alternating rounds:\n\n");
    printRows("distortion", { "previous", "block" }, costs);

    const int n = static_cast<int>(2.0 * rate);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> noiseLeft(static_cast<std::size_t>(n)), noiseRight(noiseLeft.size()), low(noiseLeft.size()), lowRight(noiseLeft.size());
    for (int i = 0; i < n; ++i)
    {
        noiseLeft[static_cast<std::size_t>(i)] = noise(random);
        noiseRight[static_cast<std::size_t>(i)] = noise(random);
        // The sine pair is a 40 Hz sine at 0.8 on the left and a 440 Hz sine at 0.1 on the right.
        low[static_cast<std::size_t>(i)] = 0.8f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 40.0 * i / rate));
        lowRight[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
    }
    std::printf("\nLargest difference between their samples, in dB of the peak (2 s; gain 0.7; left and right):\n\n");
    std::printf("%-6s %-22s %-22s\n", "drive", "noise, mix 0.5 / 1", "40 Hz + 440 Hz sines, mix 0.5 / 1");
    // Each row is one drive at gain 0.7: mix 0.5 and 1 for the noise pair, then for the sine pair.
    for (float drive : { 0.0f, 0.5f, 0.9f, 1.0f })
        std::printf("%-6.1f %9.1f %9.1f    %9.1f %9.1f\n", static_cast<double>(drive),
                    distortionDifferenceDb(drive, 0.7f, 0.5f, noiseLeft, noiseRight),
                    distortionDifferenceDb(drive, 0.7f, 1.0f, noiseLeft, noiseRight),
                    distortionDifferenceDb(drive, 0.7f, 0.5f, low, lowRight), distortionDifferenceDb(drive, 0.7f, 1.0f, low, lowRight));
}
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
    // With no filter the needle is empty, which strstr finds in every name, so all cases run.
    const char* const only = argc > 2 ? argv[2] : "";
    const long framesPerRound = static_cast<long>(seconds * rate / rounds);

    std::printf("Effects benchmark: stereo at 44.1 kHz, %.1f s of audio per case, path and block size, in %d alternating rounds.\n",
                seconds, rounds);
    std::printf("Nanoseconds per block of 64 and 512 samples (each block timed with two clock reads); ns per stereo sample\n"
                "and %% of one core over both block sizes. \"sample\": processFrame on each stereo sample; \"block\": process.\n\n");
    std::printf("%-17s %-8s %9s %9s %10s %9s %10s %10s %14s\n", "effect", "path", "64 mean", "worst", "512 mean", "worst",
                "ns/sample", "% of core", "previous/this");
    float sink = 0.0f;
    for (const auto& c : cases)
    {
        // Substring match: "verb" picks reverb alone, while "r" picks distortion, impulse
        // response, chorus and reverb.
        if (std::strstr(c.name, only) == nullptr)
            continue;
        Cost costs[2][2];
        // Path 0 is per-sample and path 1 the block path, so the ratio reads sample cost over
        // block cost.
        measurePair([&](int path) { return chainProcess(c, path == 0); }, framesPerRound, costs, sink);
        printRows(c.name, { "sample", "block" }, costs);
    }
    // strstr's roles are reversed here: the comparison runs when the filter is part of
    // "distortion", so no filter or "dist" includes it, but "reverb" does not.
    if (std::strstr("distortion", only) != nullptr)
        compareWithPreviousDistortion(framesPerRound, sink);
    // Testing sink against an arbitrary value makes the whole sum observable, so no timed work can
    // be discarded.
    if (sink == 12345.0f)
        std::puts("");
    return 0;
}
