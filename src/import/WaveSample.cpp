/*
 * Wraps an MWaveFile to open a WAVE file and refuse one whose data chunk is cut short. It derives
 * a zone record covering the whole sample from the file's header and streams the frames out in
 * blocks as 16-bit integers or floats. open must succeed before the others give meaningful
 * results. writeData seeks back to frame 0 itself, so each call writes the data from the start.
 */
#include "import/WaveSample.h"

#include <algorithm>
#include <bit>
#include <vector>

// writeData copies its buffers byte for byte, so the little-endian output holds only where memory
// is little-endian too.
static_assert(std::endian::native == std::endian::little, "embedded sample data is written as it is in memory");

namespace kx17
{
namespace
{
constexpr int32_t defaultRootKey = 60;
constexpr uint64_t blockFrames = 4096;
} // namespace

juce::Result WaveSample::open(const juce::File& file)
{
    source = file;
    if (auto opened = wave.openFile(file.getFullPathName().toStdString()); opened.failed())
        return opened;
    // A data chunk claiming more bytes than are present fails the open, even though the reader
    // could play the part that is there.
    if (wave.presentDataBytes() < wave.claimedDataBytes())
        return juce::Result::fail("the \"data\" chunk claims " + juce::String(wave.claimedDataBytes())
                                  + " bytes but the file holds only " + juce::String(wave.presentDataBytes()) + " of them");
    return juce::Result::ok();
}

ZoneRecord WaveSample::newZoneRecord() const
{
    auto record = ZoneRecord::makeNew();
    record.rootKey = wave.hasRootKey() ? wave.rootKey() : defaultRootKey;
    record.lowKey = 0;
    record.highKey = 127;
    record.lowVelocity = 0;
    record.highVelocity = 127;
    record.startFrame = 0;
    // endFrame is the last frame, inclusive; the loop end falls back to it when there is no loop.
    record.endFrame = wave.frameCount() - 1;
    record.loopMode = wave.hasLoop() ? ZoneRecord::ForwardLoop : ZoneRecord::PlayToEnd;
    record.loopStartFrame = wave.hasLoop() ? static_cast<uint64_t>(wave.loopStart()) : 0;
    record.loopEndFrame = wave.hasLoop() ? static_cast<uint64_t>(wave.loopEnd()) : record.endFrame;
    return record;
}

juce::Result WaveSample::writeData(juce::OutputStream& out, int bytesPerSample)
{
    jassert(bytesPerSample == 2 || bytesPerSample == 4);
    if (!wave.isOpen())
        return juce::Result::fail("the sample is not open");

    const auto channels = static_cast<std::size_t>(wave.channelCount());
    // Only the buffer for the chosen format gets a size; the other stays empty.
    std::vector<int16_t> shorts(bytesPerSample == 2 ? blockFrames * channels : 0);
    std::vector<float> floats(bytesPerSample == 4 ? blockFrames * channels : 0);
    wave.seekFrame(0);
    for (uint64_t start = 0; start < wave.frameCount(); start += blockFrames)
    {
        // The last block takes what remains: 10000 frames give blocks of 4096, 4096 and 1808.
        const uint64_t count = std::min(blockFrames, wave.frameCount() - start);
        const uint64_t read = bytesPerSample == 2 ? wave.readInt16(shorts.data(), count) : wave.readFloat(floats.data(), count);
        // A short read fails the whole write, but earlier blocks have already gone to the stream.
        if (read != count)
            return juce::Result::fail("reading " + source.getFullPathName() + " failed");
        const void* data = bytesPerSample == 2 ? static_cast<const void*>(shorts.data()) : floats.data();
        // The byte count is frames × channels × bytes per sample: 4096 stereo frames at 2 bytes
        // give 16384 bytes.
        if (!out.write(data, static_cast<std::size_t>(count) * channels * static_cast<std::size_t>(bytesPerSample)))
            return juce::Result::fail("writing the sample data failed");
    }
    return juce::Result::ok();
}
} // namespace kx17
