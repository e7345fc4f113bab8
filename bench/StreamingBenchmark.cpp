// Streaming from disk under a real-time schedule: 64 voices play long WAVE files
// while blocks of 256 samples are rendered on a clock at 44.1 kHz, then at four
// times that pace, then 128 voices at four times; then two voices with small rings (8192 frames) and blocks of 512
// at ten times real time, as a fast host's callbacks come. Reports late refills (a
// voice entering a half that was not refilled in time), the worker's busy time per
// pass and the memory each voice and zone holds.
//
//   kx17_streaming_bench [seconds-of-audio]     (default 30)
//
// The WAVE files are written just before the run, so they are likely to be in the
// system's file cache: the figures show the engine's own cost, not a cold disk's.

#include "engine/MEngineWorker.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "voices/MVoice.h"

#include "ToneWaveFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
constexpr float sampleRate = 44100.0f;
constexpr int files = 8;

// One schedule: how many voices stream, their ring halves, the block and the pace.
struct Case
{
    const char* name;
    int voices;
    int preloadFrames; // 0: the instrument's default
    int blockSize;
    double pace;
};

constexpr Case cases[] = {
    { "64 voices, default ring, block 256, 1x", 64, 0, 256, 1.0 },
    { "64 voices, default ring, block 256, 4x", 64, 0, 256, 4.0 },
    { "128 voices, default ring, block 256, 4x", 128, 0, 256, 4.0 },
    { "2 voices, ring 8192, block 512, 10x", 2, 8192, 512, 10.0 },
};

// A stereo 16-bit tone of the given length, no loop: voices stream it to the end.
std::string writeWave(const std::filesystem::path& folder, int index, uint32_t frames)
{
    const auto path = folder / ("stream" + std::to_string(index) + ".wav");
    bench::writeToneWave(path.string(), frames, 110.0 * (index + 1), 8000.0 / 32767.0);
    return path.string();
}

struct Run
{
    uint64_t lateRefills;
    uint64_t passes;
    double meanPassMicroseconds;
    double longestPassMicroseconds;
    int sounding;
    double behindMilliseconds;
};

Run run(const std::vector<std::string>& waves, double seconds, const Case& c)
{
    MInstrument engine;
    engine.settings.streaming = 1;
    engine.settings.voiceCount = std::max(64, c.voices);
    if (c.preloadFrames > 0)
        engine.settings.preloadFrames = c.preloadFrames;
    engine.createVoices();
    engine.clearInstrument();
    engine.setSampleRate(sampleRate);
    MGroup& group = engine.createGroup("Stream");
    engine.activateGroup(&group);
    for (int f = 0; f < files; ++f)
    {
        auto zone = std::make_unique<MZone>(engine, waves[static_cast<std::size_t>(f)], nullptr, 0);
        zone->record.lowKey = 36 + 8 * f;
        zone->record.highKey = 43 + 8 * f;
        zone->record.rootKey = 40 + 8 * f; // pitches from -4 to +3 semitones
        zone->record.highVelocity = 127;
        group.addZone(std::move(zone));
    }
    // Keys spread evenly over the zones: 64 voices play each file at eight pitches,
    // 128 at the same pitches twice.
    for (int v = 0; v < c.voices; ++v)
        engine.pushMidiEvent(0x90, 0, 36 + v * 64 / c.voices, 100, 0);

    const auto before = MEngineWorker::statistics();
    const int blockSize = c.blockSize;
    std::vector<float> left(static_cast<std::size_t>(blockSize)), right(static_cast<std::size_t>(blockSize));
    float* channels[] = { left.data(), right.data() };
    const auto blocks = static_cast<int>(seconds * sampleRate / blockSize);
    const auto period = std::chrono::duration<double>(blockSize / sampleRate / c.pace);
    const auto start = std::chrono::steady_clock::now();
    double behind = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * b);
        std::this_thread::sleep_until(due);
        engine.render(channels, 2, blockSize);
        behind = std::max(behind, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
    }
    const auto after = MEngineWorker::statistics();

    int sounding = 0;
    for (int v = 0; v < engine.voiceCount(); ++v)
        sounding += engine.voice(v)->isActive() ? 1 : 0;
    const auto passes = after.passes - before.passes;
    return { engine.lateRefillCount(), passes,
             passes > 0 ? (after.busyNanoseconds - before.busyNanoseconds) / 1000.0 / static_cast<double>(passes) : 0.0,
             after.longestPassNanoseconds / 1000.0, sounding, behind };
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const auto folder = std::filesystem::temp_directory_path() / ("kx17-streaming-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::string> waves;
    // Long enough that no voice reaches the end, even three semitones up.
    const auto frames = static_cast<uint32_t>((seconds * 1.3 + 5.0) * 44100.0);
    for (int f = 0; f < files; ++f)
        waves.push_back(writeWave(folder, f, frames));

    MInstrument reference;
    const int preload = reference.settings.preloadFrames;
    const bool sixteenBit = reference.settings.sixteenBitSamples != 0;
    const double voiceBytes = 2.0 * preload * 2 * (sixteenBit ? 2 : 4);
    const double zoneBytes = static_cast<double>(preload) * 2 * (sixteenBit ? 2 : 4);
    std::printf("Streaming benchmark: up to 128 voices over %d stereo 16-bit WAVE files, %.0f s of audio per run at 44.1 kHz\n",
                files, seconds);
    std::printf("Default ring per voice: 2 halves of %d frames = %.0f KiB; preload per zone: %.0f KiB\n\n", preload,
                voiceBytes / 1024.0, zoneBytes / 1024.0);
    std::printf("%-40s %12s %10s %16s %16s %10s %14s\n", "run", "late refills", "passes", "mean pass (us)",
                "longest so far", "sounding", "block late (ms)");
    for (const auto& c : cases)
    {
        const auto r = run(waves, seconds, c);
        std::printf("%-40s %12llu %10llu %16.1f %16.1f %10d %14.2f\n", c.name,
                    static_cast<unsigned long long>(r.lateRefills), static_cast<unsigned long long>(r.passes),
                    r.meanPassMicroseconds, r.longestPassMicroseconds, r.sounding, r.behindMilliseconds);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
