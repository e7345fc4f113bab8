// Cost of the effects on the main output pair: nanoseconds per stereo sample for
// each effect alone and for the whole chain, at 44.1 kHz, on a noise signal.
//
//   kx17_effects_bench [seconds-of-audio-per-case]     (default 5)

#include "effects/EffectChain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
struct Case
{
    const char* name;
    void (*enable)(InstrumentSettings&);
};

double nanosecondsPerFrame(const Case& c, double seconds)
{
    EffectChain chain;
    chain.prepare(44100.0);
    auto settings = InstrumentSettings::makeNew();
    c.enable(settings);
    chain.updateSettings(settings);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(4096);
    for (auto& sample : input)
        sample = noise(random);

    const auto frames = static_cast<long>(seconds * 44100.0);
    float sink = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i)
    {
        float left = input[static_cast<std::size_t>(i) & 4095], right = input[static_cast<std::size_t>(i + 17) & 4095];
        chain.processFrame(left, right);
        sink += left + right;
    }
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (sink == 12345.0f)
        std::puts("");
    return elapsed / static_cast<double>(frames);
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
    std::printf("Effects benchmark: %.1f s of audio per case at 44.1 kHz\n\n", seconds);
    std::printf("%-18s %18s %16s\n", "effect", "ns/stereo sample", "% of real time");
    for (const auto& c : cases)
    {
        const double ns = nanosecondsPerFrame(c, seconds);
        std::printf("%-18s %18.1f %16.2f\n", c.name, ns, ns / (1e9 / 44100.0) * 100.0);
    }
    return 0;
}
