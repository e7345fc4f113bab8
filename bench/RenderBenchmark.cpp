// Render cost of sustained voices: for each interpolation kernel, 32 and 128 voices
// over 16-bit and float memory zones, at 44.1 kHz in blocks of 512, effects off.
// Reports nanoseconds per voice-sample and the real-time factor (seconds of audio
// rendered per second of processing) of the run-based rendering, beside the
// per-sample reference measured in alternating rounds of the same run, and their
// ratio. Times are the thread's CPU time, so time the thread spent preempted does not
// count; a fixed calibration chain timed in every round shows how fast the core ran
// (on a shared core it runs slower), so that runs on other days can be scaled.
//
//   kx17_render_bench [seconds-of-audio-per-case [kernel [memory [lanes]]]]
//
// kernel (linear, hermite, optimal) and memory (int16, float) pick cases, for profiling
// ("all" for every one); lanes "baseline" keeps the loops off 256-bit lanes where the
// processor has them.

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "voices/MVoice.h"
#include "voices/WideLanes.h"

#include "ToneWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace
{
constexpr float sampleRate = 44100.0f;
constexpr int blockSize = 512;

// Ten seconds of a stereo 16-bit tone, looped over its last eight seconds (the loop
// end is exclusive and the last frame is the end of the sample).
std::string writeTestWave(const std::filesystem::path& folder)
{
    const auto path = folder / "bench-tone.wav";
    constexpr uint32_t frames = 441000;
    bench::writeToneWave(path.string(), frames, 220.0, 12000.0 / 32767.0, std::make_pair(88200u, frames - 1));
    return path.string();
}

constexpr int rounds = 5;

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Nanoseconds per step of a fixed chain of dependent double multiply-adds.
double calibrationStep()
{
    constexpr int steps = 2000000;
    double x = 1.0;
    const double start = threadSeconds();
    for (int i = 0; i < steps; ++i)
    {
        x = x * 0.999999 + 1e-6;
        asm volatile("" : "+x"(x));
    }
    return (threadSeconds() - start) * 1e9 / steps;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nanoseconds per voice-sample.
double run(const std::string& wave, int kernel, bool sixteenBit, int voices, double seconds, bool reference)
{
    MInstrument engine;
    engine.setReferenceRendering(reference);
    engine.settings.streaming = 0;
    engine.settings.sixteenBitSamples = sixteenBit ? 1 : 0;
    engine.settings.voiceCount = voices;
    engine.settings.interpolation = kernel;
    engine.settings.clipOutput = 0;
    engine.createVoices();
    engine.clearInstrument();
    engine.setSampleRate(sampleRate);
    MGroup& group = engine.createGroup("Bench");
    engine.activateGroup(&group);
    group.record.roundRobinMode = GroupRecord::Stack;
    auto zone = std::make_unique<MZone>(engine, wave, nullptr, 0);
    zone->record.highKey = 127;
    zone->record.highVelocity = 127;
    group.addZone(std::move(zone));

    // Keys spread over four octaves so that every voice has its own increment.
    for (int v = 0; v < voices; ++v)
        engine.pushMidiEvent(0x90, 0, 36 + v % 48, 100, 0);

    std::vector<float> left(blockSize), right(blockSize);
    float* channels[] = { left.data(), right.data() };
    engine.render(channels, 2, blockSize); // start the notes

    const auto blocks = static_cast<int>(seconds * sampleRate / blockSize);
    const double start = threadSeconds();
    for (int b = 0; b < blocks; ++b)
        engine.render(channels, 2, blockSize);
    const double elapsed = threadSeconds() - start;

    int sounding = 0;
    for (int v = 0; v < engine.voiceCount(); ++v)
        sounding += engine.voice(v)->isActive() ? 1 : 0;
    if (sounding != voices)
        std::fprintf(stderr, "warning: %d of %d voices still sounding\n", sounding, voices);

    const double renderedSamples = static_cast<double>(blocks) * blockSize;
    return elapsed * 1e9 / (renderedSamples * voices);
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string onlyKernel = argc > 2 && std::string(argv[2]) != "all" ? argv[2] : "";
    const std::string onlyMemory = argc > 3 && std::string(argv[3]) != "all" ? argv[3] : "";
    const bool baselineLanes = argc > 4 && std::string(argv[4]) == "baseline";
    WideLanes::allow(!baselineLanes);
    const auto folder = std::filesystem::temp_directory_path() / ("kx17-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto wave = writeTestWave(folder);

    std::printf("Render benchmark: %.1f s of audio per case in %d alternating rounds, 44.1 kHz, block %d, effects off;\n"
                "thread CPU time, medians of the rounds; %s lanes\n\n",
                seconds, rounds, blockSize, WideLanes::available() ? "256-bit" : "baseline");
    std::printf("%-8s %-7s %7s %16s %14s %18s %10s %12s\n", "kernel", "memory", "voices", "ns/voice-sample", "x real time",
                "reference ns/v-s", "speed-up", "calibration");
    std::vector<double> calibrations;
    const char* kernels[] = { "linear", "hermite", "optimal" };
    for (int kernel = 0; kernel < 3; ++kernel)
        for (bool sixteenBit : { true, false })
            for (int voices : { 32, 128 })
            {
                if ((!onlyKernel.empty() && onlyKernel != kernels[kernel]) || (!onlyMemory.empty() && onlyMemory != (sixteenBit ? "int16" : "float")))
                    continue;
                // Alternating rounds in one run: the machine's load varies, their ratio less.
                std::vector<double> references, results, steps;
                for (int round = 0; round < rounds; ++round)
                {
                    steps.push_back(calibrationStep());
                    references.push_back(run(wave, kernel, sixteenBit, voices, seconds / rounds, true));
                    results.push_back(run(wave, kernel, sixteenBit, voices, seconds / rounds, false));
                }
                const double reference = median(references), result = median(results), step = median(steps);
                calibrations.push_back(step);
                std::printf("%-8s %-7s %7d %16.2f %14.1f %18.2f %10.2f %12.3f\n", kernels[kernel], sixteenBit ? "int16" : "float",
                            voices, result, 1e9 / (result * voices * sampleRate), reference, reference / result, step);
            }
    std::printf("\ncalibration: %.3f ns per step of a dependent multiply-add chain (median over the run); figures from\n"
                "another run scale by the ratio of the calibrations\n",
                median(calibrations));
    std::filesystem::remove_all(folder);
    return 0;
}
