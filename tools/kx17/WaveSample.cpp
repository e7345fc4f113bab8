/*
 * Checks a WAVE file in two passes and turns it into zone data and embedded sample frames.
 * walkChunks reads only chunk headers and a few fields into a ChunkSummary, refusing any size past
 * the file's end. checkFormat limits that summary to the integer PCM the player plays. Only then
 * does open hand the file to JUCE's reader and require it to agree on channels, depth and length.
 * The reader stays open for writeData, and newZoneRecord uses the frame count, unity note and loop
 * that open found.
 */
#include "WaveSample.h"

#include <array>
#include <cstring>
#include <vector>

namespace kx17
{
namespace
{
// The four bytes as text for error messages, with no terminator needed.
juce::String tagText(const std::array<char, 4>& tag)
{
    return juce::String(tag.data(), tag.size());
}

bool tagIs(const std::array<char, 4>& tag, const char* expected)
{
    return std::memcmp(tag.data(), expected, 4) == 0;
}

// What the walk over the chunk headers learned.
struct ChunkSummary
{
    bool fmtSeen = false;
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    int bits = 0;
    bool dataSeen = false;
    uint64_t dataBytes = 0;
    bool smplSeen = false;
    // True only when an inst or INST chunk follows the latest smpl chunk; each new smpl chunk
    // resets it.
    bool instAfterSmpl = false;
    uint32_t smplUnityNote = 0;
};

// Walks the chunk headers the way the player does (from offset 12 while a chunk
// starts inside the RIFF size, odd sizes padded) and refuses any chunk that
// claims more bytes than the file holds.
juce::Result walkChunks(const juce::File& file, ChunkSummary& summary)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return juce::Result::fail("cannot be opened (" + in.getStatus().getErrorMessage() + ")");

    const juce::int64 fileSize = in.getTotalLength();
    std::array<char, 4> tag {};
    auto readTag = [&] { return in.read(tag.data(), 4) == 4; };

    // Twelve bytes at least: the RIFF tag, its size and the WAVE tag.
    if (fileSize < 12 || ! readTag() || ! tagIs(tag, "RIFF"))
        return juce::Result::fail("not a RIFF WAVE file");
    const auto riffSize = static_cast<uint32_t>(in.readInt());
    if (! readTag() || ! tagIs(tag, "WAVE"))
        return juce::Result::fail("not a RIFF WAVE file");

    // The walk ends at the RIFF size or the file's end, whichever is earlier: RIFF size 1000 in a
    // 600-byte file walks to 600.
    const juce::int64 walkEnd = std::min<juce::int64>(fileSize, juce::int64(riffSize) + 8);
    // A chunk is visited only if its 8-byte header fits before walkEnd.
    for (juce::int64 chunkStart = 12; chunkStart + 8 <= walkEnd;)
    {
        in.setPosition(chunkStart);
        readTag();
        const auto size = static_cast<uint32_t>(in.readInt());
        const juce::int64 contentStart = chunkStart + 8;
        // Checked against the whole file, not walkEnd, so a chunk may run past the RIFF size while
        // still inside the file.
        if (contentStart + size > fileSize)
            return juce::Result::fail("the \"" + tagText(tag) + "\" chunk claims " + juce::String(size)
                                      + " bytes but the file ends " + juce::String(fileSize - contentStart)
                                      + " bytes after its start");

        if (tagIs(tag, "fmt "))
        {
            if (size < 16)
                return juce::Result::fail("the \"fmt \" chunk is too short");
            summary.fmtSeen = true;
            // Read as unsigned 16-bit so values above 32767 stay positive.
            summary.formatTag = static_cast<uint16_t>(in.readShort());
            summary.channels = static_cast<uint16_t>(in.readShort());
            summary.sampleRate = in.readInt();
            in.readInt(); // byte rate
            summary.blockAlign = static_cast<uint16_t>(in.readShort());
            summary.bits = static_cast<uint16_t>(in.readShort());
        }
        else if (tagIs(tag, "data"))
        {
            if (! summary.fmtSeen)
                return juce::Result::fail("the \"data\" chunk comes before the \"fmt \" chunk");
            summary.dataSeen = true;
            // A later data or fmt chunk replaces what an earlier one recorded.
            summary.dataBytes = size;
        }
        else if (tagIs(tag, "smpl"))
        {
            summary.smplSeen = true;
            summary.instAfterSmpl = false;
            if (size >= 16)
            {
                // Skips the first 12 bytes of the chunk's content to reach the unity-note field.
                in.setPosition(contentStart + 12);
                summary.smplUnityNote = static_cast<uint32_t>(in.readInt());
            }
        }
        else if (tagIs(tag, "inst") || tagIs(tag, "INST"))
        {
            summary.instAfterSmpl = summary.smplSeen;
        }

        // Odd sizes are padded by one byte: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 +
        // 1 = 26.
        chunkStart = contentStart + size + (size & 1);
    }

    if (! summary.fmtSeen)
        return juce::Result::fail("no \"fmt \" chunk");
    if (! summary.dataSeen)
        return juce::Result::fail("no \"data\" chunk");
    return juce::Result::ok();
}

juce::Result checkFormat(const ChunkSummary& summary)
{
    if (summary.formatTag != 1)
        return juce::Result::fail("format tag " + juce::String(summary.formatTag)
                                  + " is not integer PCM (tag 1); the player reads only integer PCM");
    if (summary.channels != 1 && summary.channels != 2)
        return juce::Result::fail(juce::String(summary.channels) + " channels; only mono and stereo are played");
    if (summary.bits != 8 && summary.bits != 16 && summary.bits != 24 && summary.bits != 32)
        return juce::Result::fail(juce::String(summary.bits) + " bits per sample; only 8, 16, 24 and 32 are played");
    // Bytes per frame: stereo 24-bit gives 2 * 24 / 8 = 6.
    const int frameBytes = summary.channels * summary.bits / 8;
    // A block align of 0 is accepted; any other value must equal the frame size.
    if (summary.blockAlign != 0 && summary.blockAlign != frameBytes)
        return juce::Result::fail("block align " + juce::String(summary.blockAlign) + " does not match "
                                  + juce::String(summary.channels) + " channels of " + juce::String(summary.bits)
                                  + " bits");
    if (summary.sampleRate <= 0)
        return juce::Result::fail("sample rate " + juce::String(summary.sampleRate));
    // Fewer data bytes than one frame means no frames: 5 bytes of 6-byte frames gives 0.
    if (summary.dataBytes / static_cast<uint64_t>(frameBytes) == 0)
        return juce::Result::fail("no sample frames");
    return juce::Result::ok();
}

juce::int64 metadataNumber(const juce::StringPairArray& metadata, const char* key)
{
    // A missing key reads as 0.
    return metadata.getValue(key, "0").getLargeIntValue();
}
} // namespace

juce::Result WaveSample::open(const juce::File& file)
{
    source = file;
    // The old reader goes first, so a failed open leaves none and writeData then refuses.
    reader.reset();

    ChunkSummary summary;
    if (auto walked = walkChunks(file, summary); walked.failed())
        return walked;
    if (auto checked = checkFormat(summary); checked.failed())
        return checked;

    // A fresh stream for JUCE; the reader takes ownership of it through release.
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
        return juce::Result::fail("cannot be opened");
    reader.reset(juce::WavAudioFormat().createReaderFor(stream.release(), true));
    if (reader == nullptr)
        return juce::Result::fail("JUCE's WAVE reader does not accept the file");

    rate = summary.sampleRate;
    channels = summary.channels;
    bits = summary.bits;
    // Counted from the walk's data size, then compared below with JUCE's own length.
    frames = summary.dataBytes / static_cast<uint64_t>(channels * bits / 8);

    // Two readers should see one file: anything else is a fault worth stopping for.
    if (static_cast<int>(reader->numChannels) != channels || static_cast<int>(reader->bitsPerSample) != bits
        || reader->usesFloatingPointData || static_cast<uint64_t>(reader->lengthInSamples) != frames)
        return juce::Result::fail("JUCE's WAVE reader sees a different format or length ("
                                  + juce::String(reader->numChannels) + " channels, "
                                  + juce::String(reader->bitsPerSample) + " bits, "
                                  + juce::String(reader->lengthInSamples) + " frames)");

    const auto& metadata = reader->metadataValues;
    unityNote = -1;
    if (summary.smplSeen)
    {
        // JUCE files an "inst" chunk's base note under the same key; the player
        // takes the unity note from "smpl" alone.
        const auto note = summary.instAfterSmpl ? juce::int64(summary.smplUnityNote)
                                                : metadataNumber(metadata, "MidiUnityNote");
        // Only the low byte is kept: 316 (0x13C) gives 60.
        unityNote = static_cast<int>(note & 0xff);
    }
    // A loop needs a smpl chunk, a nonzero loop count and both keys of the first loop.
    loopFound = summary.smplSeen && metadataNumber(metadata, "NumSampleLoops") != 0
                && metadata.containsKey("Loop0Start") && metadata.containsKey("Loop0End");
    // "smpl" names the loop's last frame; a zone's loop end is the frame after it.
    const auto first = metadataNumber(metadata, "Loop0Start");
    const auto last = metadataNumber(metadata, "Loop0End");
    // The loop must lie inside the sample: start 100, end 199 in 1000 frames gives loopStart 100
    // and loopEnd 200.
    loopFound = loopFound && first >= 0 && first <= last && last < static_cast<juce::int64>(frames);
    loopStart = loopFound ? static_cast<uint32_t>(first) : 0;
    loopEnd = loopFound ? static_cast<uint32_t>(last + 1) : 0;
    return juce::Result::ok();
}

ZoneRecord WaveSample::newZoneRecord() const
{
    auto record = ZoneRecord::makeNew();
    // Without a unity note the root key is 60.
    record.rootKey = hasRootKey() ? unityNote : 60;
    record.lowKey = 0;
    record.highKey = 127;
    record.lowVelocity = 0;
    record.highVelocity = 127;
    record.startFrame = 0;
    // The last frame's index: 1000 frames gives 999.
    record.endFrame = frames - 1;
    record.loopMode = loopFound ? ZoneRecord::ForwardLoop : ZoneRecord::PlayToEnd;
    record.loopStartFrame = loopFound ? loopStart : 0;
    // Without a loop the loop end is the zone's end frame.
    record.loopEndFrame = loopFound ? loopEnd : record.endFrame;
    return record;
}

juce::Result WaveSample::writeData(juce::OutputStream& out, int bytesPerSample) const
{
    jassert(bytesPerSample == 2 || bytesPerSample == 4);
    if (reader == nullptr)
        return juce::Result::fail("the sample is not open");

    // JUCE delivers integer PCM of any depth as full-scale int32; the conversions
    // below are the player's own: int16 by truncating division, float by 2^-31.
    constexpr int blockFrames = 4096;
    // Two buffers even for mono; only the first channels ones are filled.
    std::vector<int> left(blockFrames), right(blockFrames);
    int* destinations[] = { left.data(), right.data() };
    // Sized for a full block; a shorter last block uses only its front.
    std::vector<char> bytes(static_cast<size_t>(blockFrames * channels * bytesPerSample));

    for (uint64_t start = 0; start < frames; start += blockFrames)
    {
        // The last block is shorter: 10000 frames give blocks of 4096, 4096 and 1808.
        const int count = static_cast<int>(std::min<uint64_t>(blockFrames, frames - start));
        // false: channels the reader lacks are not filled with copies.
        if (! reader->read(destinations, channels, static_cast<juce::int64>(start), count, false))
            return juce::Result::fail("reading " + source.getFullPathName() + " failed");

        char* write = bytes.data();
        for (int frame = 0; frame < count; ++frame)
            for (int channel = 0; channel < channels; ++channel)
            {
                const int32_t value = destinations[channel][frame];
                if (bytesPerSample == 2)
                {
                    // Division truncates toward zero: -65537 / 65536 gives -1, where a right shift
                    // would give -2.
                    const auto sample = static_cast<int16_t>(value / 65536);
                    std::memcpy(write, &sample, 2);
                }
                else
                {
                    // Scales full-scale int32 to about plus or minus 1: 0x40000000 gives 0.5.
                    const auto sample = static_cast<float>(static_cast<double>(value) * 0x1p-31);
                    std::memcpy(write, &sample, 4);
                }
                write += bytesPerSample;
            }

        // Writes only the bytes this block filled.
        if (! out.write(bytes.data(), static_cast<size_t>(write - bytes.data())))
            return juce::Result::fail("writing the sample data failed");
    }
    return juce::Result::ok();
}
} // namespace kx17
