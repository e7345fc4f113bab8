#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A source of sample data for one zone: a WAVE file on disk or a sample stored
// inside the instrument file. The zone asks for the format and loop points, then
// reads interleaved frames as int16 or float32, whichever its memory holds.
//
// A source is used by one thread at a time (the loader while an instrument loads,
// later the engine's worker). Reads never allocate.
class MSoundFile
{
public:
    MSoundFile() = default;
    virtual ~MSoundFile();

    MSoundFile(const MSoundFile&) = delete;
    MSoundFile& operator=(const MSoundFile&) = delete;

    // Opens the source. A WAVE file uses path and ignores file and position; an
    // embedded sample reads its header at position in the already open file.
    virtual bool open(const std::string& path, std::FILE* file, int64_t position) = 0;

    // Let a zone hold no file handle between batches of reads.
    virtual void reopen() = 0;
    virtual void release() = 0;

    // Writes the sample in the instrument file's embedded form: the 24-byte header,
    // then every frame as int16 (bytesPerSample 2) or float32 (4). Opens a closed
    // source by its path first and releases it afterwards. False when the source
    // cannot be opened, the format is neither 2 nor 4, or a write fails.
    virtual bool writeEmbedded(std::FILE* file, int32_t bytesPerSample);

    // Read up to `frames` interleaved frames from the current position and return
    // the number delivered; the rest of the buffer is left as it was.
    virtual uint64_t readInt16(int16_t* buffer, uint64_t frames) = 0;
    virtual uint64_t readFloat(float* buffer, uint64_t frames) = 0;
    virtual void seekFrame(uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t sampleRate() const = 0;
    virtual int32_t channelCount() const = 0;
    virtual uint64_t frameCount() const = 0;
    virtual uint64_t storedSize() const = 0;
    virtual int32_t bytesPerSample() const = 0;
    virtual std::string path() const = 0;

    // The last component of path(), also kept as the source's name.
    virtual const std::string& fileName();

    virtual bool hasRootKey() const = 0;
    virtual bool hasLoop() const = 0;
    virtual int64_t loopStart() const = 0;
    virtual int64_t loopEnd() const = 0;
    virtual uint8_t rootKey() const = 0;

protected:
    std::string name;
};
