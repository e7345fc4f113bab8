/*
 * Tests a sound source that reads one sample stored inside a larger instrument file, starting at a
 * byte position in a file handle it is given. header builds the sample's 24-byte header: bytes per
 * sample, rate, channel count, a reserved word and a 64-bit frame count, all little-endian. The
 * fixture places the sample after 10 filler bytes and before 16 bytes of the next section. The
 * tests check the header fields and seeking, reads that stop at the sample's end, two sources
 * sharing one handle, and the headers that open must refuse.
 */
#include "samples/MEmbeddedSoundFile.h"

#include "FileStream.h"
#include "WaveImage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testimage;

namespace
{
// The sizes add up to 4 + 4 + 4 + 4 + 8 = 24 bytes, which is why frame data begins at position +
// 24.
Bytes header(int32_t bytesPerSample, int32_t rate, int32_t channels, uint64_t frames)
{
    Bytes out;
    appendLE(out, bytesPerSample);
    appendLE(out, rate);
    appendLE(out, channels);
    // A nonzero reserved word, and the first test still expects open to succeed with it.
    appendLE(out, uint32_t { 0xDEADBEEF }); // reserved
    appendLE(out, frames);
    return out;
}

class MEmbeddedSoundFileTest : public TempFolder
{
protected:
    // An instrument-like file: some bytes, then the sample at `position`, then the
    // next zone section's bytes.
    platform::FileHandle instrumentFile(const Bytes& sample)
    {
        // The image holds bytes 0 to 9 as 0xAA, the sample from byte 10, then 16 bytes of 0x3F
        // that a source must never return as sound.
        Bytes image(position, 0xAA);
        append(image, sample);
        append(image, Bytes(16, 0x3F));
        return platform::FileHandle(platform::openFileUtf8(write("instrument.ose", image)));
    }

    static Bytes stereoFloat()
    {
        // Three stereo frames of 4-byte floats give 3 × 2 × 4 = 24 data bytes after the header.
        Bytes sample = header(4, 48000, 2, 3);
        for (float v : { 0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f })
            appendFloat(sample, v);
        return sample;
    }

    static constexpr int64_t position = 10;
};

TEST_F(MEmbeddedSoundFileTest, ReadsItsFramesFromTheSharedFile)
{
    auto file = instrumentFile(stereoFloat());
    MEmbeddedSoundFile source;
    ASSERT_TRUE(source.open("ignored", file.get(), position));
    EXPECT_TRUE(source.isOpen());
    EXPECT_EQ(source.bytesPerSample(), 4);
    EXPECT_EQ(source.sampleRate(), 48000);
    EXPECT_EQ(source.channelCount(), 2);
    EXPECT_EQ(source.frameCount(), 3u);
    // The 24 header bytes plus the 24 data bytes give 48.
    EXPECT_EQ(source.storedSize(), 24u + 3 * 2 * 4);
    EXPECT_EQ(source.path(), "");
    // This header has no root key or loop fields, so those report none and zero.
    EXPECT_FALSE(source.hasRootKey());
    EXPECT_FALSE(source.hasLoop());
    EXPECT_EQ(source.loopStart(), 0);
    EXPECT_EQ(source.loopEnd(), 0);
    EXPECT_EQ(source.rootKey(), 0);

    source.seekFrame(0);
    EXPECT_EQ(platform::tellFile(file.get()), position + 24);
    // A frame is 2 channels × 4 bytes, so frame 1 sits at 10 + 24 + 8 = 42, which is position +
    // 32.
    source.seekFrame(1);
    EXPECT_EQ(platform::tellFile(file.get()), position + 32);

    // Reads stop at the sample's end; the next zone's bytes are not sound.
    std::vector<float> frames(8, 9.0f);
    // Starting at frame 1, a request for 4 frames gets only frames 1 and 2. That is four floats,
    // and the other slots keep 9.0.
    EXPECT_EQ(source.readFloat(frames.data(), 4), 2u);
    EXPECT_EQ(frames, (std::vector<float> { 0.2f, -0.2f, 0.3f, -0.3f, 9.0f, 9.0f, 9.0f, 9.0f }));

    // Float data read as int16 (an instrument read with the other memory format).
    source.seekFrame(0);
    int16_t ints[2] = { 5, 5 };
    // With 4-byte float data, readInt16 returns 0 frames and leaves the buffer as it was.
    EXPECT_EQ(source.readInt16(ints, 1), 0u);
    EXPECT_EQ(ints[0], 5);
}

TEST_F(MEmbeddedSoundFileTest, SourcesOnOneSampleReadTheSameBytes)
{
    // A mono 16-bit sample of 4 frames, two bytes each.
    Bytes sample = header(2, 44100, 1, 4);
    for (int16_t v : { 100, -200, 300, -400 })
        appendLE(sample, v);
    auto file = instrumentFile(sample);

    MEmbeddedSoundFile first;
    auto second = std::make_unique<MEmbeddedSoundFile>();
    // Both sources open the same handle at the same position.
    ASSERT_TRUE(first.open({}, file.get(), position));
    ASSERT_TRUE(second->open({}, file.get(), position));

    // Each read seeks first, so interleaved sources do not disturb each other.
    int16_t a[2] {}, b[4] {};
    second->seekFrame(0);
    EXPECT_EQ(second->readInt16(b, 4), 4u);
    first.seekFrame(2);
    // The first source seeks to frame 2 after the second read all four, so a gets 300 and -400.
    EXPECT_EQ(first.readInt16(a, 2), 2u);
    EXPECT_EQ(a[0], b[2]);
    EXPECT_EQ(a[1], -400);
    float f = 0;
    // The data is 2 bytes per sample, so readFloat returns 0.
    EXPECT_EQ(first.readFloat(&f, 1), 0u);

    // The file belongs to the instrument: a source going away leaves it open.
    second.reset();
    first.seekFrame(0);
    EXPECT_EQ(first.readInt16(a, 1), 1u);
    EXPECT_EQ(a[0], 100);
}

TEST_F(MEmbeddedSoundFileTest, RejectsBadHeaders)
{
    struct Case
    {
        const char* what;
        Bytes sample;
    };
    // Each case is measured against a file that ends exactly at the sample. 100 stereo float
    // frames need 800 data bytes, and none are there. 2^62 frames × 8 bytes is 2^65, beyond 64
    // bits. Ten bytes are less than the 24-byte header.
    const std::vector<Case> cases {
        { "3 bytes per sample", header(3, 44100, 1, 1) + Bytes(3, 0) },
        { "0 bytes per sample", header(0, 44100, 1, 1) + Bytes(4, 0) },
        { "no channels", header(2, 44100, 0, 1) + Bytes(4, 0) },
        { "three channels", header(2, 44100, 3, 1) + Bytes(6, 0) },
        { "sample rate 0", header(2, 0, 1, 1) + Bytes(2, 0) },
        { "zero frames", header(2, 44100, 1, 0) },
        { "more frames than the file holds", header(4, 44100, 2, 100) },
        { "a frame count that overflows", header(4, 44100, 2, 1ull << 62) },
        { "header cut short", Bytes(10, 0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MEmbeddedSoundFile source;
        Bytes image(position, 0);
        append(image, c.sample); // no trailing bytes: the sample must fit the file exactly
        platform::FileHandle file(platform::openFileUtf8(write("bad.ose", image)));
        EXPECT_FALSE(source.open({}, file.get(), position));
        EXPECT_FALSE(source.isOpen());
        int16_t sample = 0;
        // After a failed open, reads return 0 frames.
        EXPECT_EQ(source.readInt16(&sample, 1), 0u);
    }

    auto file = instrumentFile(stereoFloat());
    MEmbeddedSoundFile source;
    // A null handle, or a negative position, is refused even though the file itself is good.
    EXPECT_FALSE(source.open({}, nullptr, position));
    EXPECT_FALSE(source.open({}, file.get(), -1));
}
} // namespace
