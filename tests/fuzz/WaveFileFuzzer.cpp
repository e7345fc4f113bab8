// Feeds arbitrary bytes to the WAVE reader: open, read as int16 and float32 from
// several positions, release and reopen, and copy out in the embedded form. The
// same bytes are also tried as an embedded sample header.

#include "samples/MEmbeddedSoundFile.h"
#include "samples/MWaveFile.h"

#include "FileStream.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
const std::string& inputPath()
{
    static const std::string path = fuzz::scratchFile("input.wav");
    return path;
}

bool writeInput(const uint8_t* data, size_t size) { return fuzz::writeFile(inputPath(), data, size); }

template <typename Sample, typename Read>
void readEverywhere(MSoundFile& source, Read read)
{
    // Big enough for any file up to the fuzzer's length limit, plus reads that ask
    // for more than the source holds.
    constexpr uint64_t capacity = 8192;
    static std::vector<Sample> buffer(capacity * 2);
    const uint64_t frames = source.frameCount();
    for (uint64_t start : { uint64_t { 0 }, frames / 2, frames > 0 ? frames - 1 : 0, frames, frames + 5, ~uint64_t { 0 } })
    {
        source.seekFrame(start);
        const uint64_t got = read(buffer.data(), capacity);
        if (got > capacity || got > frames)
            __builtin_trap();
    }
}

void exercise(MSoundFile& source)
{
    readEverywhere<int16_t>(source, [&](int16_t* b, uint64_t n) { return source.readInt16(b, n); });
    readEverywhere<float>(source, [&](float* b, uint64_t n) { return source.readFloat(b, n); });
    source.release();
    source.reopen();
    readEverywhere<int16_t>(source, [&](int16_t* b, uint64_t n) { return source.readInt16(b, n); });
    (void) source.fileName();
    (void) source.storedSize();

    static std::FILE* sink = std::fopen("/dev/null", "wb");
    (void) source.writeEmbedded(sink, 2);
    (void) source.writeEmbedded(sink, 4);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!writeInput(data, size))
        return 0;

    {
        MWaveFile wave;
        if (wave.open(inputPath(), nullptr, 0))
        {
            if (wave.frameCount() == 0 || wave.frameCount() > size)
                __builtin_trap(); // every frame must be backed by the file
            exercise(wave);
        }
        else
        {
            int16_t sample = 0;
            if (wave.readInt16(&sample, 1) != 0)
                __builtin_trap();
        }
    }

    if (platform::FileHandle file { platform::openFileUtf8(inputPath()) })
    {
        MEmbeddedSoundFile embedded;
        const int64_t position = size > 0 ? data[0] % 16 : 0;
        if (embedded.open({}, file.get(), position))
        {
            if (embedded.frameCount() > size)
                __builtin_trap();
            exercise(embedded);
        }
    }
    return 0;
}
