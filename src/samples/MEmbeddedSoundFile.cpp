#include "samples/MEmbeddedSoundFile.h"

#include "FileStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "embedded samples are little-endian and read straight into memory");

MEmbeddedSoundFile::~MEmbeddedSoundFile() = default; // the shared file stays open

bool MEmbeddedSoundFile::open(const std::string&, std::FILE* instrumentFile, int64_t position)
{
    opened = false;
    file = instrumentFile;
    headerPosition = position;
    sampleBytes = rate = channels = 0;
    frames = nextFrame = 0;
    if (file == nullptr)
        return false;

    std::array<uint8_t, headerBytes> header {};
    if (!platform::seekFile(file, position) || std::fread(header.data(), 1, header.size(), file) != header.size())
        return false;

    std::memcpy(&sampleBytes, header.data(), 4);
    std::memcpy(&rate, header.data() + 4, 4);
    std::memcpy(&channels, header.data() + 8, 4);
    std::memcpy(&frames, header.data() + 16, 8);

    if (sampleBytes != 2 && sampleBytes != 4)
        return false;
    if ((channels != 1 && channels != 2) || rate <= 0 || frames == 0)
        return false;

    // The announced frames must all be in the file: zones allocate memory for them.
    const int64_t length = platform::fileSize(file);
    const int64_t dataStart = position + headerBytes;
    if (length < dataStart || frames > static_cast<uint64_t>(length - dataStart) / frameBytes())
        return false;

    opened = true;
    return true;
}

uint64_t MEmbeddedSoundFile::storedSize() const
{
    return static_cast<uint64_t>(headerBytes) + frames * frameBytes();
}

void MEmbeddedSoundFile::seekFrame(uint64_t frame)
{
    if (!opened)
        return;
    // 64-bit offsets: a sample may hold more than 4 GiB of data.
    const uint64_t target = std::min(frame, frames);
    const int64_t offset = headerPosition + headerBytes + static_cast<int64_t>(target * frameBytes());
    nextFrame = platform::seekFile(file, offset) ? target : frames;
}

uint64_t MEmbeddedSoundFile::readFrames(void* buffer, uint64_t wanted, int32_t wantedBytes)
{
    // The data is stored in one format only; a zone asking for the other gets nothing.
    if (!opened || buffer == nullptr || sampleBytes != wantedBytes)
        return 0;
    // The bytes after the sample belong to the next zone section.
    wanted = std::min(wanted, frames - nextFrame);
    const std::size_t got = std::fread(buffer, static_cast<std::size_t>(frameBytes()), static_cast<std::size_t>(wanted), file);
    nextFrame += got;
    return got;
}

uint64_t MEmbeddedSoundFile::readInt16(int16_t* buffer, uint64_t wanted)
{
    return readFrames(buffer, wanted, 2);
}

uint64_t MEmbeddedSoundFile::readFloat(float* buffer, uint64_t wanted)
{
    return readFrames(buffer, wanted, 4);
}
