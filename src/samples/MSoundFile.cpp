#include "samples/MSoundFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

MSoundFile::~MSoundFile() = default;

const std::string& MSoundFile::fileName()
{
    // Instrument files name samples with either separator, whatever system wrote them.
    const std::string full = path();
    if (!full.empty())
    {
        const auto separator = full.find_last_of("\\/");
        name = separator == std::string::npos ? full : full.substr(separator + 1);
    }
    return name;
}

namespace
{
template <typename T>
void putLittleEndian(std::array<unsigned char, 24>& header, std::size_t offset, T value)
{
    std::memcpy(header.data() + offset, &value, sizeof value);
}

// Copies every frame of the source into the file, padding with silence when the
// source delivers fewer than it announced: the header's frame count is what a
// reader later skips by, so the data must always be that long.
template <typename Sample, typename Read>
bool copyFrames(std::FILE* file, uint64_t frames, int32_t channels, Read read)
{
    constexpr uint64_t piece = 4096;
    std::vector<Sample> buffer(piece * static_cast<uint64_t>(channels));
    for (uint64_t done = 0; done < frames;)
    {
        const uint64_t wanted = std::min(piece, frames - done);
        std::fill(buffer.begin(), buffer.end(), Sample {});
        read(buffer.data(), wanted);
        const std::size_t samples = static_cast<std::size_t>(wanted) * static_cast<std::size_t>(channels);
        if (std::fwrite(buffer.data(), sizeof(Sample), samples, file) != samples)
            return false;
        done += wanted;
    }
    return true;
}
} // namespace

bool MSoundFile::writeEmbedded(std::FILE* file, int32_t bytesPerSample)
{
    if (file == nullptr || (bytesPerSample != 2 && bytesPerSample != 4))
        return false;

    const bool openedHere = !isOpen();
    if (openedHere && !open(path(), nullptr, 0))
        return false;

    const int32_t channels = channelCount();
    const uint64_t frames = frameCount();

    std::array<unsigned char, 24> header {};
    putLittleEndian(header, 0, bytesPerSample);
    putLittleEndian(header, 4, sampleRate());
    putLittleEndian(header, 8, channels);
    putLittleEndian(header, 16, frames);

    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    if (written && channels > 0)
    {
        seekFrame(0);
        written = bytesPerSample == 2
            ? copyFrames<int16_t>(file, frames, channels, [this](int16_t* b, uint64_t n) { return readInt16(b, n); })
            : copyFrames<float>(file, frames, channels, [this](float* b, uint64_t n) { return readFloat(b, n); });
    }

    if (openedHere)
        release();
    return written;
}
