/*
 * Tests for the sound-file classes: how a wave file's name comes from its path, how writeEmbedded
 * copies a wave into an image with a 24-byte header that MEmbeddedSoundFile reads back, and which
 * cases leave the target file empty. Every test writes its input files into the fixture's
 * temporary folder with write(). Each one then reads the written image back byte for byte with
 * readAll() and checks fields at fixed offsets. The header layout these checks pin down is: bytes
 * per sample (int32 at 0), sample rate (int32 at 4), channel count (int32 at 8), a zero word at
 * 12, and the frame count (uint64 at 16). Sample data follows from offset 24.
 */
#include "samples/MEmbeddedSoundFile.h"
#include "samples/MWaveFile.h"

#include "FileStream.h"
#include "WaveImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testimage;

namespace
{
// Fixture giving each test a temporary folder, plus helpers to build a long 24-bit source and to
// read header fields out of a written image.
class MSoundFileTest : public TempFolder
{
protected:
    // 24-bit stereo, longer than one copy piece of writeEmbedded.
    std::string longStereo24(int32_t frames)
    {
        // Left sample of frame f is f*300 and right is -f*300-7, each stored as its low three
        // bytes, least significant first. For frame 1 the right value is -307, stored as CD FE FF.
        Bytes data;
        for (int32_t f = 0; f < frames; ++f)
            for (int32_t v : { f * 300, -f * 300 - 7 })
                for (int b = 0; b < 3; ++b)
                    data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
        return write("long.wav", waveImage({ fmt(2, 24, 96000), chunk("data", data) }));
    }

    // Copies sizeof(T) raw bytes from the given offset, so a field at any offset can be read
    // without a misaligned access.
    template <typename T>
    static T field(const Bytes& bytes, std::size_t offset)
    {
        T value {};
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
};

TEST_F(MSoundFileTest, FileNameIsTheLastPathComponent)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "C:\\Lib\\Kits\\kick.wav", "kick.wav" },
        { "/lib/kits/snare.wav", "snare.wav" },
        { "kits/sub\\hat.wav", "hat.wav" },
        { "loose.wav", "loose.wav" },
    };
    for (const auto& [path, expected] : cases)
    {
        MWaveFile wave;
        wave.open(path, nullptr, 0); // fails, but keeps the path
        EXPECT_EQ(wave.fileName(), expected) << path;
    }

    MEmbeddedSoundFile embedded; // no path: the name stays as it was
    EXPECT_EQ(embedded.fileName(), "");
}

// Runs the round trip once with 2-byte samples, compared as int16, and once with 4-byte samples,
// compared as float.
TEST_F(MSoundFileTest, WriteEmbeddedRoundTripsThroughAnEmbeddedSource)
{
    constexpr int32_t frames = 5000;
    const auto path = longStereo24(frames);

    for (int32_t bytesPerSample : { 2, 4 })
    {
        SCOPED_TRACE(bytesPerSample);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(path, nullptr, 0));
        wave.release(); // a closed source is opened for the copy and released after

        const auto outPath = (folder / "embedded.bin").string();
        {
            platform::FileHandle out(platform::createFileUtf8(outPath));
            // The inner scope closes the output handle, so the image is complete before readAll
            // reads it.
            ASSERT_TRUE(wave.writeEmbedded(out.get(), bytesPerSample));
        }
        EXPECT_FALSE(wave.isOpen());

        const Bytes image = readAll(outPath);
        // With 5000 stereo frames at 2 bytes per sample this is 24 + 20000 = 20024 bytes.
        ASSERT_EQ(image.size(), static_cast<std::size_t>(24 + frames * 2 * bytesPerSample));
        EXPECT_EQ(field<int32_t>(image, 0), bytesPerSample);
        EXPECT_EQ(field<int32_t>(image, 4), 96000);
        EXPECT_EQ(field<int32_t>(image, 8), 2);
        EXPECT_EQ(field<uint32_t>(image, 12), 0u);
        EXPECT_EQ(field<uint64_t>(image, 16), static_cast<uint64_t>(frames));

        platform::FileHandle in(platform::openFileUtf8(outPath));
        MEmbeddedSoundFile embedded;
        ASSERT_TRUE(embedded.open({}, in.get(), 0));
        // Reading the source again needs reopen(), because writeEmbedded released it after the
        // copy.
        wave.reopen();
        wave.seekFrame(0);
        embedded.seekFrame(0);
        if (bytesPerSample == 2)
        {
            std::vector<int16_t> expected(frames * 2), actual(frames * 2);
            ASSERT_EQ(wave.readInt16(expected.data(), frames), static_cast<uint64_t>(frames));
            ASSERT_EQ(embedded.readInt16(actual.data(), frames), static_cast<uint64_t>(frames));
            EXPECT_EQ(actual, expected);
        }
        else
        {
            std::vector<float> expected(frames * 2), actual(frames * 2);
            ASSERT_EQ(wave.readFloat(expected.data(), frames), static_cast<uint64_t>(frames));
            ASSERT_EQ(embedded.readFloat(actual.data(), frames), static_cast<uint64_t>(frames));
            EXPECT_EQ(actual, expected);
        }
    }
}

// A source that was already open before the copy must still be open after it.
TEST_F(MSoundFileTest, WriteEmbeddedKeepsAnOpenSourceOpen)
{
    MWaveFile wave;
    ASSERT_TRUE(wave.open(longStereo24(10), nullptr, 0));
    platform::FileHandle out(platform::createFileUtf8((folder / "e.bin").string()));
    EXPECT_TRUE(wave.writeEmbedded(out.get(), 2));
    EXPECT_TRUE(wave.isOpen());
}

// Three failing calls share one output file: a source that never opened, 3 bytes per sample, and a
// null handle. The empty file at the end shows that none of them wrote a byte.
TEST_F(MSoundFileTest, WriteEmbeddedWritesNothingWhenItCannot)
{
    const auto outPath = (folder / "e.bin").string();
    platform::FileHandle out(platform::createFileUtf8(outPath));

    MWaveFile missing;
    missing.open((folder / "missing.wav").string(), nullptr, 0);
    EXPECT_FALSE(missing.writeEmbedded(out.get(), 2));

    MWaveFile wave;
    ASSERT_TRUE(wave.open(longStereo24(10), nullptr, 0));
    EXPECT_FALSE(wave.writeEmbedded(out.get(), 3));
    EXPECT_FALSE(wave.writeEmbedded(nullptr, 2));

    // Closes the output before reading it back, so nothing is still pending in the handle.
    out.reset();
    EXPECT_TRUE(readAll(outPath).empty());
}

TEST_F(MSoundFileTest, WriteEmbeddedPadsFramesTheSourceCannotDeliver)
{
    // A float embedded sample cannot be read as int16; the copy still holds as many
    // frames as its header announces, or a reader skipping by it would lose its place.
    Bytes sample;
    // Source header: 4 bytes per sample, 44100 Hz, one channel and the zero word, followed by a
    // frame count of 3.
    for (int32_t v : { 4, 44100, 1, 0 })
        appendLE(sample, v);
    appendLE(sample, uint64_t { 3 });
    for (float v : { 0.5f, 0.25f, -0.5f })
        appendFloat(sample, v);
    platform::FileHandle in(platform::openFileUtf8(write("float.ose", sample)));
    MEmbeddedSoundFile source;
    ASSERT_TRUE(source.open({}, in.get(), 0));

    const auto outPath = (folder / "e.bin").string();
    {
        platform::FileHandle out(platform::createFileUtf8(outPath));
        EXPECT_TRUE(source.writeEmbedded(out.get(), 2));
    }
    const Bytes image = readAll(outPath);
    // Three mono frames at 2 bytes each add 6 bytes to the 24-byte header, and all six of them are
    // zero.
    ASSERT_EQ(image.size(), 24u + 3 * 2);
    EXPECT_EQ(field<uint64_t>(image, 16), 3u);
    EXPECT_EQ(Bytes(image.begin() + 24, image.end()), Bytes(6, 0));
}
} // namespace
