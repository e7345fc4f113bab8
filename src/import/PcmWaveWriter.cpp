/*
 * Builds a whole RIFF WAVE file in memory and then writes it to the destination with the RIFF
 * header in front, replacing any earlier content. The file holds a 16-byte PCM "fmt " chunk, a
 * "smpl" chunk with the unity note and at most one loop, and the "data" chunk.
 */
#include "import/PcmWaveWriter.h"

namespace kx17
{
namespace
{
constexpr int pcmFormat = 1;
// smpl sizes in 32-bit words: the chunk body is 36 bytes without a loop and 60 with one.
constexpr uint32_t smplHeaderWords = 9;
constexpr uint32_t smplLoopWords = 6;
constexpr uint32_t nanosecondsPerSecond = 1000000000;

void put16(juce::MemoryOutputStream& out, uint32_t v) { out.writeShort(static_cast<short>(v & 0xffff)); }
void put32(juce::MemoryOutputStream& out, uint32_t v) { out.writeInt(static_cast<int>(v)); }
} // namespace

juce::Result PcmWaveWriter::write(const juce::File& destination, const std::vector<int32_t>& frames, int channels,
                                  int bitsPerSample, uint32_t sampleRate, int unityNote, std::optional<Loop> loop)
{
    if ((channels != 1 && channels != 2) || (bitsPerSample != 16 && bitsPerSample != 24) || sampleRate == 0)
        return juce::Result::fail(destination.getFullPathName() + ": no such WAVE format");
    const uint32_t bytesPerSample = static_cast<uint32_t>(bitsPerSample / 8);
    // frames holds one value per channel, so its size already counts channels: 1,000 stereo frames
    // at 24 bits make 6,000 bytes.
    const uint64_t dataBytes = frames.size() * bytesPerSample;
    if (dataBytes > 0xffff0000u)
        return juce::Result::fail(destination.getFullPathName() + ": too long for a WAVE file");

    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    body.write("fmt ", 4);
    put32(body, 16);
    put16(body, pcmFormat);
    put16(body, static_cast<uint32_t>(channels));
    put32(body, sampleRate);
    // Byte rate and block align: 44100 Hz stereo 16-bit gives 176400 and 4.
    put32(body, sampleRate * static_cast<uint32_t>(channels) * bytesPerSample);
    put16(body, static_cast<uint32_t>(channels) * bytesPerSample);
    put16(body, static_cast<uint32_t>(bitsPerSample));

    const uint32_t loops = loop ? 1 : 0;
    body.write("smpl", 4);
    put32(body, 4 * (smplHeaderWords + loops * smplLoopWords));
    // Sample period in nanoseconds (44100 Hz gives 22675), then the unity note; the eighth word is
    // the loop count.
    for (uint32_t v : { 0u, 0u, nanosecondsPerSecond / sampleRate, static_cast<uint32_t>(unityNote), 0u, 0u, 0u, loops, 0u })
        put32(body, v);
    if (loop)
        for (uint32_t v : { 0u, 0u, loop->first, loop->last, 0u, 0u })
            put32(body, v);

    body.write("data", 4);
    put32(body, static_cast<uint32_t>(dataBytes));
    for (int32_t value : frames)
    {
        if (bitsPerSample == 16)
            put16(body, static_cast<uint32_t>(value >> 8));
        else
        {
            body.writeByte(static_cast<char>(value & 0xff));
            body.writeByte(static_cast<char>((value >> 8) & 0xff));
            body.writeByte(static_cast<char>((value >> 16) & 0xff));
        }
    }
    // RIFF chunks are padded to even length; the pad byte counts in the RIFF size but not in the
    // data size.
    if (dataBytes % 2 != 0)
        body.writeByte(0);

    juce::FileOutputStream out(destination);
    if (out.failedToOpen())
        return juce::Result::fail(destination.getFullPathName() + ": " + out.getStatus().getErrorMessage());
    // JUCE's FileOutputStream opens an existing file at its end, so it is rewound and truncated.
    out.setPosition(0);
    out.truncate();
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(body.getDataSize()));
    out.write(body.getData(), body.getDataSize());
    out.flush();
    if (out.getStatus().failed())
        return juce::Result::fail(destination.getFullPathName() + ": " + out.getStatus().getErrorMessage());
    return juce::Result::ok();
}
} // namespace kx17
