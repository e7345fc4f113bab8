#pragma once

#include "samples/MSoundFile.h"

#include "FileStream.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

// A RIFF WAVE file of integer PCM (8, 16, 24 or 32 bits, mono or stereo), with the
// unity note and first loop of its "smpl" chunk. The file can be closed between
// batches of reads (release) and opened again by its stored path (reopen), so an
// idle instrument holds no handles.
class MWaveFile final : public MSoundFile
{
public:
    // Conversion goes through a fixed buffer of this size: 44100 stereo frames of
    // three bytes. There is one such buffer per reading thread (the loader and the
    // streaming worker), not per file: an instrument may have thousands of zones.
    static constexpr std::size_t scratchBytes = 264600;

    MWaveFile() = default;
    ~MWaveFile() override;

    bool open(const std::string& path, std::FILE* file, int64_t position) override;
    // open, saying why a file is refused.
    juce::Result openFile(const std::string& path);
    void reopen() override;
    void release() override;

    uint64_t readInt16(int16_t* buffer, uint64_t frames) override;
    uint64_t readFloat(float* buffer, uint64_t frames) override;
    void seekFrame(uint64_t frame) override;

    bool isOpen() const override { return file != nullptr; }
    int32_t sampleRate() const override { return rate; }
    int32_t channelCount() const override { return channels; }
    uint64_t frameCount() const override { return frames; }
    uint64_t storedSize() const override { return riffSize; }
    int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return storedPath; }

    bool hasRootKey() const override { return rootKeyFound; }
    bool hasLoop() const override { return loopFound; }
    int64_t loopStart() const override { return loopStartFrame; }
    int64_t loopEnd() const override { return loopEndFrame; }
    uint8_t rootKey() const override { return unityNote; }

    // The bytes the "data" chunk claims and those of them the file holds: a
    // truncated recording plays what is there.
    uint64_t claimedDataBytes() const { return dataBytes; }
    uint64_t presentDataBytes() const { return dataPresent; }

private:
    juce::Result parse();
    void resetFormat();
    uint64_t framesLeft() const { return nextFrame < frames ? frames - nextFrame : 0; }

    template <typename Sample, typename Convert>
    uint64_t readConverted(Sample* buffer, uint64_t wanted, Convert convert);
    // This thread's conversion buffer, made on first use.
    static uint8_t* threadScratch();

    platform::FileHandle file;
    std::string storedPath;
    bool parsed = false;             // the last open succeeded: reopen may use the path
    int64_t dataOffset = 0;
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t sampleBytes = 0;
    uint64_t frameBytes = 0;
    uint32_t riffSize = 0;
    uint64_t frames = 0;
    uint64_t dataBytes = 0;
    uint64_t dataPresent = 0;
    uint64_t nextFrame = 0;          // the frame the file is positioned at
    bool rootKeyFound = false;
    bool loopFound = false;
    uint8_t unityNote = 0;
    int64_t loopStartFrame = 0;
    int64_t loopEndFrame = 0;
};
