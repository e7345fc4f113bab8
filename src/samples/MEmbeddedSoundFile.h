#pragma once

#include "samples/MSoundFile.h"

#include <cstdint>
#include <string>

// A sample stored inside an embedded instrument file: a 24-byte header (bytes per
// sample, sample rate, channels, 4 reserved bytes, frame count) followed by
// interleaved int16 or float32 frames, already in the format zone memory uses.
//
// The source does not own the file. Every embedded sample of an instrument reads
// through the one instrument file the reader keeps open, so each batch of reads must
// begin with its own seekFrame.
class MEmbeddedSoundFile final : public MSoundFile
{
public:
    static constexpr int64_t headerBytes = 24;

    MEmbeddedSoundFile() = default;
    ~MEmbeddedSoundFile() override;

    bool open(const std::string& path, std::FILE* file, int64_t position) override;
    void reopen() override {}
    void release() override {}

    uint64_t readInt16(int16_t* buffer, uint64_t frames) override;
    uint64_t readFloat(float* buffer, uint64_t frames) override;
    void seekFrame(uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t sampleRate() const override { return rate; }
    int32_t channelCount() const override { return channels; }
    uint64_t frameCount() const override { return frames; }
    uint64_t storedSize() const override;
    int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return name; }

    bool hasRootKey() const override { return false; }
    bool hasLoop() const override { return false; }
    int64_t loopStart() const override { return 0; }
    int64_t loopEnd() const override { return 0; }
    uint8_t rootKey() const override { return 0; }

private:
    uint64_t readFrames(void* buffer, uint64_t wanted, int32_t wantedBytes);
    uint64_t frameBytes() const { return static_cast<uint64_t>(channels) * static_cast<uint64_t>(sampleBytes); }

    std::FILE* file = nullptr; // the instrument file, not owned
    int64_t headerPosition = 0;
    bool opened = false;
    int32_t sampleBytes = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;
    uint64_t nextFrame = 0;    // valid after a seekFrame; reads stop at the sample's end
};
