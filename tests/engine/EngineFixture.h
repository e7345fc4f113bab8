#pragma once

// An engine with one group per test, zones over generated WAVE files, and helpers
// that play MIDI into it and measure what comes out.

#include "WaveImage.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace enginetest
{
using testimage::Bytes;

// A mono 16-bit WAVE of a sine with the given period in frames, at amplitude 0.5,
// looped over a whole number of periods ("smpl" names the loop's last frame). The
// file holds one frame more than the loop.
inline Bytes sineWave(int periodFrames, int periods, int rate = 44100)
{
    Bytes data;
    const int frames = periodFrames * periods;
    for (int i = 0; i <= frames; ++i)
        testimage::appendLE(data, static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * i / periodFrames))));
    return testimage::waveImage({ testimage::fmt(1, 16, static_cast<uint32_t>(rate)), testimage::smpl(60, std::make_pair(0, frames - 1)),
                                  testimage::chunk("data", data) });
}

// A mono 16-bit WAVE holding one constant value, looped.
inline Bytes constantWave(int16_t value, int frames = 4410)
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
        testimage::appendLE(data, value);
    return testimage::waveImage({ testimage::fmt(1, 16), testimage::smpl(60, std::make_pair(0, frames - 1)), testimage::chunk("data", data) });
}

class EngineTest : public testimage::TempFolder
{
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        engine.settings.streaming = 0;
        engine.settings.voiceCount = 8;
        engine.createVoices();
        engine.clearInstrument();
        group = &engine.createGroup("Test");
        engine.activateGroup(group);
        engine.setSampleRate(44100.0f);
    }

    MZone& addZone(const Bytes& wave, int lowKey = 0, int highKey = 127, int lowVelocity = 0, int highVelocity = 127, MGroup* into = nullptr)
    {
        const auto path = write("zone" + std::to_string(zoneFiles++) + ".wav", wave);
        auto zone = std::make_unique<MZone>(engine, path, nullptr, 0);
        EXPECT_TRUE(zone->isLoaded());
        zone->record.lowKey = lowKey;
        zone->record.highKey = highKey;
        zone->record.lowVelocity = lowVelocity;
        zone->record.highVelocity = highVelocity;
        zone->record.releaseMs = 0.0f; // 1 ms: notes end promptly unless a test says otherwise
        MZone& added = *zone;
        (into ? into : group)->addZone(std::move(zone));
        return added;
    }

    void noteOn(int key, int velocity = 127, int position = 0, int channel = 0)
    {
        engine.pushMidiEvent(0x90, channel, key, velocity, position);
    }
    void noteOff(int key, int position = 0, int channel = 0) { engine.pushMidiEvent(0x80, channel, key, 0, position); }
    void controller(int number, int value, int position = 0) { engine.pushMidiEvent(0xB0, 0, number, value, position); }

    // Renders n samples of the two main channels.
    std::pair<std::vector<float>, std::vector<float>> render(int n, int blockSize = 512)
    {
        std::vector<float> left, right;
        std::vector<float> l(static_cast<std::size_t>(blockSize)), r(static_cast<std::size_t>(blockSize));
        float* channels[] = { l.data(), r.data() };
        while (static_cast<int>(left.size()) < n)
        {
            const int block = std::min(blockSize, n - static_cast<int>(left.size()));
            engine.render(channels, 2, block);
            left.insert(left.end(), l.begin(), l.begin() + block);
            right.insert(right.end(), r.begin(), r.begin() + block);
        }
        return { left, right };
    }

    MInstrument engine;
    MGroup* group = nullptr;
    int zoneFiles = 0;
};

inline float peak(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

inline float decibels(float gain)
{
    return 20.0f * std::log10(gain);
}

// Frequency from upward zero crossings, interpolated between samples.
inline double measureFrequency(const std::vector<float>& samples, std::size_t from, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

// Signal-to-noise ratio in dB of samples [from, from + count) against the best-fitting
// sine of the given frequency (least squares over sine, cosine and offset).
inline double sineSignalToNoise(const std::vector<float>& samples, std::size_t from, std::size_t count, double hz, double rate)
{
    double m[3][4] = {};
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t k = 0; k < count; ++k)
    {
        const double basis[3] = { std::sin(w * static_cast<double>(k)), std::cos(w * static_cast<double>(k)), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * samples[from + k];
        }
    }
    for (int p = 0; p < 3; ++p) // Gauss-Jordan on the normal equations
        for (int r = 0; r < 3; ++r)
            if (r != p)
            {
                const double f = m[r][p] / m[p][p];
                for (int c = 0; c < 4; ++c)
                    m[r][c] -= f * m[p][c];
            }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], offset = m[2][3] / m[2][2];
    double signal = 0.0, noise = 0.0;
    for (std::size_t k = 0; k < count; ++k)
    {
        const double fit = a * std::sin(w * static_cast<double>(k)) + b * std::cos(w * static_cast<double>(k)) + offset;
        signal += fit * fit;
        noise += (samples[from + k] - fit) * (samples[from + k] - fit);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

inline std::size_t firstNonZero(const std::vector<float>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return i;
    return samples.size();
}
} // namespace enginetest
