/*
 * Reads integer PCM WAVE files for a zone. openFile walks the RIFF chunks to learn the format, the
 * extent of the sound data and an optional smpl root key and loop, then positions reads at the
 * first frame. Reads go straight into an int16 buffer when the data is packed 16-bit; otherwise
 * they pass through one scratch buffer per thread and a PcmConversion function. nextFrame tracks
 * the position so reads never run past the data chunk. release and reopen close and reopen the
 * handle while the parsed format stays.
 */
#include "samples/MWaveFile.h"

#include "samples/PcmConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "16-bit WAVE data is read straight into int16 buffers");

namespace
{
// Little-endian 16-bit value from two bytes.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t u32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before shifting, so the top byte never passes through a
    // signed int.
    return uint32_t { p[0] } | (uint32_t { p[1] } << 8) | (uint32_t { p[2] } << 16) | (uint32_t { p[3] } << 24);
}

// Compares only the four tag characters, not the string's terminator.
bool tagIs(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// False on a failed seek or a short read.
bool readAt(std::FILE* file, int64_t offset, void* into, std::size_t bytes)
{
    return platform::seekFile(file, offset) && std::fread(into, 1, bytes, file) == bytes;
}

// Layout of the parts of a "smpl" chunk that matter here.
constexpr uint32_t smplUnityNote = 12;
// A zero loop count means no loop is listed; only the first 24-byte loop record, at offset 36, is
// read, with its start at 8 and its end at 12 within it.
constexpr uint32_t smplLoopCount = 28;
constexpr uint32_t smplFirstLoop = 36;
constexpr uint32_t smplLoopRecord = 24;
} // namespace

MWaveFile::~MWaveFile() = default;

// The 44100 Hz and two-channel defaults are what the getters report until a parse succeeds; parsed
// false keeps reopen from doing anything.
void MWaveFile::resetFormat()
{
    parsed = false;
    dataOffset = 0;
    rate = 44100;
    channels = 2;
    sampleBytes = 0;
    frameBytes = 0;
    riffSize = 0;
    frames = 0;
    dataBytes = 0;
    dataPresent = 0;
    nextFrame = 0;
    rootKeyFound = false;
    loopFound = false;
    unityNote = 0;
    loopStartFrame = 0;
    loopEndFrame = 0;
}

// The file and position arguments are unused, and only success or failure of openFile is passed
// on.
bool MWaveFile::open(const std::string& path, std::FILE*, int64_t)
{
    return openFile(path).wasOk();
}

juce::Result MWaveFile::openFile(const std::string& path)
{
    file.reset();
    resetFormat();
    storedPath = path;

    // storedPath is set before the open, so it is kept even when opening or parsing fails.
    file.reset(platform::openFileUtf8(path));
    if (file == nullptr)
        return juce::Result::fail("cannot be opened");

    if (auto format = parse(); format.failed())
    {
        // On a failed parse the handle is closed and the format reset, so the object reports no
        // sample.
        file.reset();
        resetFormat();
        return format;
    }

    // Made here, on the thread that loads, so that its reads never allocate.
    threadScratch();

    // parsed is only set after a successful parse; seekFrame(0) puts the file at the data chunk's
    // first frame.
    parsed = true;
    seekFrame(0);
    return juce::Result::ok();
}

juce::Result MWaveFile::parse()
{
    std::FILE* f = file.get();
    std::array<uint8_t, 12> riff {};
    // The first 12 bytes must be "RIFF", a 32-bit size and "WAVE".
    if (!readAt(f, 0, riff.data(), riff.size()) || !tagIs(riff.data(), "RIFF") || !tagIs(riff.data() + 8, "WAVE"))
        return juce::Result::fail("not a RIFF WAVE file");
    riffSize = u32(riff.data() + 4);

    const int64_t length = platform::fileSize(f);
    if (length < 0)
        return juce::Result::fail("cannot be read");

    // Chunk sizes are unsigned 32-bit and all positions 64-bit, so a chunk can only
    // move the walk forward; a RIFF size beyond the real file ends at the file's end.
    const uint64_t riffEnd = uint64_t { riffSize } + 8;
    const auto fileEnd = static_cast<uint64_t>(length);
    bool formatFound = false;
    bool dataFound = false;
    bool loopListed = false;
    int64_t listedStart = 0;
    int64_t listedEnd = 0;

    // The walk stops at the RIFF end or when no full 8-byte chunk header still fits in the file.
    for (uint64_t start = 12; start < riffEnd && start + 8 <= fileEnd;)
    {
        std::array<uint8_t, 8> head {};
        if (!readAt(f, static_cast<int64_t>(start), head.data(), head.size()))
            break;
        const uint32_t size = u32(head.data() + 4);
        const uint64_t content = start + 8;

        if (tagIs(head.data(), "fmt "))
        {
            std::array<uint8_t, 16> fmt {};
            // The 16 bytes read hold format tag, channels, rate, block align and bits; a shorter
            // chunk is an error.
            if (size < fmt.size())
                return juce::Result::fail("the \"fmt \" chunk is too short");
            if (!readAt(f, static_cast<int64_t>(content), fmt.data(), fmt.size()))
                return juce::Result::fail("the file ends inside the \"fmt \" chunk");
            const uint16_t formatTag = u16(fmt.data());
            const uint16_t channelField = u16(fmt.data() + 2);
            const uint32_t rateField = u32(fmt.data() + 4);
            const uint16_t blockAlign = u16(fmt.data() + 12);
            const uint16_t bits = u16(fmt.data() + 14);

            if (formatTag != 1)
                return juce::Result::fail("format tag " + juce::String(formatTag)
                                          + " is not integer PCM (tag 1); the player reads only integer PCM");
            if (channelField != 1 && channelField != 2)
                return juce::Result::fail(juce::String(channelField) + " channels; only mono and stereo are played");
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return juce::Result::fail(juce::String(bits) + " bits per sample; only 8, 16, 24 and 32 are played");
            // Rates above INT32_MAX are refused because rate is an int32_t.
            if (rateField == 0 || rateField > INT32_MAX)
                return juce::Result::fail("sample rate " + juce::String(static_cast<juce::int64>(rateField)));
            // The unpadded frame width, e.g. stereo 24-bit gives 2 times 3, which is 6 bytes.
            const uint64_t packed = uint64_t { channelField } * (bits / 8u);
            // A frame narrower than its samples would make conversion read past it.
            if (blockAlign != 0 && blockAlign < packed)
                return juce::Result::fail("block align " + juce::String(blockAlign) + " is narrower than "
                                          + juce::String(channelField) + " channels of " + juce::String(bits) + " bits");

            channels = channelField;
            rate = static_cast<int32_t>(rateField);
            sampleBytes = bits / 8;
            // A nonzero block align sets the frame stride, so a 24-bit stereo file with block
            // align 8 steps 8 bytes per frame; zero falls back to the packed width.
            frameBytes = blockAlign != 0 ? blockAlign : packed;
            formatFound = true;
        }
        else if (tagIs(head.data(), "data"))
        {
            if (!formatFound)
                return juce::Result::fail("the \"data\" chunk comes before the \"fmt \" chunk");
            // A later data chunk replaces an earlier one's position and size, just as a later fmt
            // chunk replaces the format.
            dataOffset = static_cast<int64_t>(content);
            dataBytes = size;
            dataFound = true;
        }
        else if (tagIs(head.data(), "smpl") && size >= smplUnityNote + 4)
        {
            // Room for the header up to the end of the first loop record, 60 bytes; a shorter
            // chunk is read only as far as it goes.
            std::array<uint8_t, smplFirstLoop + smplLoopRecord> smpl {};
            const std::size_t available = std::min<std::size_t>(size, smpl.size());
            if (readAt(f, static_cast<int64_t>(content), smpl.data(), available))
            {
                // The root key is the low byte of the unity-note word.
                unityNote = smpl[smplUnityNote];
                rootKeyFound = true;
                // A loop counts only when the count is nonzero and the whole first loop record was
                // read.
                loopListed = available >= smplLoopCount + 4 && u32(smpl.data() + smplLoopCount) != 0
                          && available >= smpl.size();
                if (loopListed)
                {
                    // Cast through int32_t, so values of 2^31 or more turn negative and fail the
                    // range check below.
                    listedStart = static_cast<int32_t>(u32(smpl.data() + smplFirstLoop + 8));
                    listedEnd = static_cast<int32_t>(u32(smpl.data() + smplFirstLoop + 12));
                }
            }
        }

        // Chunks are padded to even length. A chunk of size 7 starting at 12 puts the next one at
        // 12 + 8 + 7 + 1 = 28.
        start = content + size + (size & 1u);
    }

    if (!formatFound)
        return juce::Result::fail("no \"fmt \" chunk");
    if (!dataFound)
        return juce::Result::fail("no \"data\" chunk");

    // Only frames that the file really holds count: a truncated recording, or a data
    // size left at its maximum by a writer that never finished, plays what is there.
    const uint64_t present = fileEnd > static_cast<uint64_t>(dataOffset) ? fileEnd - static_cast<uint64_t>(dataOffset) : 0;
    dataPresent = std::min(dataBytes, present);
    // For a data size of 0xFFFFFFFF with 1000 bytes after dataOffset and 4-byte frames, present
    // caps it at 1000 and frames is 250; a trailing partial frame is dropped.
    frames = dataPresent / frameBytes;
    if (frames == 0)
        return juce::Result::fail("no sample frames");

    // "smpl" names the loop's last frame; the player's loop end is the frame after
    // it. A loop must lie inside the sample; anything else is dropped rather than
    // handed to the voices.
    if (loopListed && listedStart >= 0 && listedStart <= listedEnd && static_cast<uint64_t>(listedEnd) < frames)
    {
        loopFound = true;
        loopStartFrame = listedStart;
        // A listed loop of 100 to 199 gives loopStartFrame 100 and loopEndFrame 200.
        loopEndFrame = static_cast<int64_t>(listedEnd) + 1;
    }
    return juce::Result::ok();
}

void MWaveFile::reopen()
{
    // Does nothing while a handle is open or before any successful parse. Reads restart at frame
    // 0, not where they stood before release.
    if (file != nullptr || !parsed)
        return;
    file.reset(platform::openFileUtf8(storedPath));
    seekFrame(0);
}

void MWaveFile::release()
{
    // Only the handle goes; the parsed format and loop stay, so the getters still answer.
    file.reset();
}

void MWaveFile::seekFrame(uint64_t frame)
{
    if (file == nullptr)
        return;
    // Clamped so the byte offset cannot overflow; at the end reads deliver nothing.
    const uint64_t target = std::min(frame, frames);
    const bool moved = platform::seekFile(file.get(), dataOffset + static_cast<int64_t>(target * frameBytes));
    // A failed seek sets nextFrame to frames, so framesLeft is zero and reads deliver nothing.
    nextFrame = moved ? target : frames;
}

uint8_t* MWaveFile::threadScratch()
{
    // One buffer per thread, allocated on its first use and shared by every MWaveFile read on that
    // thread.
    thread_local std::unique_ptr<uint8_t[]> scratch;
    if (scratch == nullptr)
        scratch = std::make_unique<uint8_t[]>(scratchBytes);
    return scratch.get();
}

template <typename Sample, typename Convert>
uint64_t MWaveFile::readConverted(Sample* buffer, uint64_t wanted, Convert convert)
{
    const PcmConversion::Layout layout { sampleBytes, channels, static_cast<std::size_t>(frameBytes) };
    // Each piece is as many whole frames as fit in the scratch buffer.
    const uint64_t piece = scratchBytes / frameBytes;
    uint64_t delivered = 0;
    uint8_t* const scratch = threadScratch();
    while (delivered < wanted)
    {
        const auto ask = static_cast<std::size_t>(std::min(piece, wanted - delivered));
        const std::size_t got = std::fread(scratch, static_cast<std::size_t>(frameBytes), ask, file.get());
        // The output advances by channels values per frame already delivered; a short read
        // converts what arrived and ends the loop.
        convert(scratch, layout, got, buffer + delivered * static_cast<uint64_t>(channels));
        delivered += got;
        if (got < ask)
            break;
    }
    return delivered;
}

uint64_t MWaveFile::readInt16(int16_t* buffer, uint64_t wanted)
{
    if (file == nullptr || buffer == nullptr)
        return 0;
    // Never past the data chunk: whatever follows it is not sound.
    wanted = std::min(wanted, framesLeft());

    uint64_t delivered = 0;
    // The direct read needs 16-bit samples with no padding between frames, since the buffer takes
    // the file's bytes as they are.
    if (sampleBytes == 2 && frameBytes == static_cast<uint64_t>(channels) * 2)
        delivered = std::fread(buffer, static_cast<std::size_t>(frameBytes), static_cast<std::size_t>(wanted), file.get());
    else
        delivered = readConverted(buffer, wanted, PcmConversion::toInt16);
    // Advancing by what was delivered keeps framesLeft in step with the file position.
    nextFrame += delivered;
    return delivered;
}

uint64_t MWaveFile::readFloat(float* buffer, uint64_t wanted)
{
    if (file == nullptr || buffer == nullptr)
        return 0;
    wanted = std::min(wanted, framesLeft());
    // Float output always passes through conversion, whatever the stored width.
    const uint64_t delivered = readConverted(buffer, wanted, PcmConversion::toFloat);
    nextFrame += delivered;
    return delivered;
}
