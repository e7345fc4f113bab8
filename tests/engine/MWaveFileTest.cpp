/*
 * Tests for how MWaveFile parses RIFF WAVE images built by the WaveImage helpers. Each case writes
 * an image to the temporary folder and opens it by path. It then checks the parsed fields, the
 * frames delivered by readFloat and readInt16, or the error text from openFile. The cases cover
 * every sample width, loops from the "smpl" chunk, reads that must stop at the end of the data or
 * of the file, frame padding, malformed files, and release and reopen by path.
 */
#include "samples/MWaveFile.h"

#include "WaveImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testimage;

namespace
{
class MWaveFileTest : public TempFolder
{
};

// Packs each value as two little-endian bytes, the layout of a 16-bit PCM data chunk.
Bytes samples16(std::initializer_list<int16_t> values)
{
    Bytes out;
    for (auto v : values)
        appendLE(out, v);
    return out;
}

TEST_F(MWaveFileTest, ConvertsEveryWidthToFloatAndInt16)
{
    struct Case
    {
        const char* what;
        uint16_t channels;
        uint16_t bits;
        Bytes data;
        std::vector<float> floats;
        std::vector<int16_t> ints;
    };
    // The largest 24-bit value, 0x7FFFFF, moved into the top of a 32-bit word and divided by 2^31;
    // the 24-bit case expects this exact float for its positive extreme.
    const float top24 = static_cast<float>(0x7FFFFF00) / 2147483648.0f;
    // 8-bit data is unsigned around 128: byte 0 gives -1.0 and -32768, and byte 255 gives 127/128
    // and 127*256. 24-bit FF FF FF is -1, giving -2^-23 as a float but 0 as int16. 32-bit
    // 0x7FFFFFFF rounds to 1.0 as a float but clamps to 32767 as int16.
    const std::vector<Case> cases {
        { "8-bit stereo, 128 is silence", 2, 8, { 128, 128, 0, 255 },
          { 0.0f, 0.0f, -1.0f, 127.0f / 128.0f }, { 0, 0, -32768, 127 * 256 } },
        { "16-bit mono", 1, 16, samples16({ -32768, 32767, -1 }),
          { -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f }, { -32768, 32767, -1 } },
        { "24-bit mono", 1, 24, { 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00 },
          { -1.0f, top24, -std::ldexp(1.0f, -23), std::ldexp(1.0f, -15) }, { -32768, 32767, 0, 1 } },
        { "32-bit stereo", 2, 32,
          { 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF },
          { -1.0f, 1.0f, std::ldexp(1.0f, -15), -std::ldexp(1.0f, -15) }, { -32768, 32767, 1, -1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(write("w.wav", waveImage({ fmt(c.channels, c.bits), chunk("data", c.data) })), nullptr, 0));
        // The float list holds one value per sample, so dividing by the channel count gives
        // frames: 4 values in stereo make 2 frames.
        const uint64_t frames = c.floats.size() / c.channels;
        EXPECT_EQ(wave.frameCount(), frames);
        EXPECT_EQ(wave.bytesPerSample(), c.bits / 8);

        // Fills the buffer with 9.0 first, so any slot the read fails to write shows up in the
        // comparison.
        std::vector<float> floats(c.floats.size(), 9.0f);
        EXPECT_EQ(wave.readFloat(floats.data(), frames), frames);
        EXPECT_EQ(floats, c.floats);

        // Rewinds so that the int16 read converts the same frames the float read did.
        wave.seekFrame(0);
        std::vector<int16_t> ints(c.ints.size(), 999);
        EXPECT_EQ(wave.readInt16(ints.data(), frames), frames);
        EXPECT_EQ(ints, c.ints);
    }
}

// The chunks around "data" check that the parser steps over unknown chunks, including one of odd
// size with its pad byte, to find "fmt " and "smpl".
TEST_F(MWaveFileTest, ReadsFormatAndSmplPastOddChunks)
{
    const Bytes data(32 * 4, 1);
    const Bytes inst(7, 0x55); // odd size: a pad byte follows
    const auto image = waveImage({ fmt(2, 16, 48000), chunk("inst", inst), smpl(60, std::pair { 10, 20 }),
                              chunk("data", data), chunk("LIST", Bytes(9, 0x77)) });
    const auto path = write("fields.wav", image);

    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    EXPECT_TRUE(wave.isOpen());
    EXPECT_EQ(wave.sampleRate(), 48000);
    EXPECT_EQ(wave.channelCount(), 2);
    EXPECT_EQ(wave.frameCount(), 32u);
    EXPECT_EQ(wave.bytesPerSample(), 2);
    // The stored size is 8 bytes less than the whole image.
    EXPECT_EQ(wave.storedSize(), image.size() - 8);
    EXPECT_EQ(wave.path(), path);
    EXPECT_TRUE(wave.hasRootKey());
    EXPECT_EQ(wave.rootKey(), 60);
    EXPECT_TRUE(wave.hasLoop());
    EXPECT_EQ(wave.loopStart(), 10);
    EXPECT_EQ(wave.loopEnd(), 21) << "\"smpl\" names the last frame; the loop ends after it";
}

// The sample has 32 frames, so a loop is kept only when its start is at least 0, its end is at
// most 31 and its end is not before its start. A rejected loop still leaves the root key from
// "smpl".
TEST_F(MWaveFileTest, KeepsOnlyLoopsInsideTheSample)
{
    struct Case
    {
        const char* what;
        std::optional<std::pair<int32_t, int32_t>> loop;
        bool kept;
    };
    const std::vector<Case> cases {
        { "smpl without loops", std::nullopt, false },
        { "inside", std::pair { 10, 20 }, true },
        { "whole sample, to its last frame", std::pair { 0, 31 }, true },
        { "one frame", std::pair { 12, 12 }, true },
        { "negative start", std::pair { -5, 20 }, false },
        { "end past the last frame", std::pair { 10, 32 }, false },
        { "end before start", std::pair { 20, 10 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MWaveFile wave;
        // 32 bytes of value 128 are 32 frames of silence in 8-bit mono.
        ASSERT_TRUE(wave.open(write("loop.wav", waveImage({ fmt(1, 8), smpl(72, c.loop), chunk("data", Bytes(32, 128)) })), nullptr, 0));
        EXPECT_TRUE(wave.hasRootKey());
        EXPECT_EQ(wave.rootKey(), 72);
        EXPECT_EQ(wave.hasLoop(), c.kept);
        if (c.kept)
        {
            EXPECT_EQ(wave.loopStart(), c.loop->first);
            // A kept loop ends one frame after the last frame named in "smpl": a loop to frame 20
            // gives loopEnd 21.
            EXPECT_EQ(wave.loopEnd(), c.loop->second + 1);
        }
    }

    MWaveFile plain;
    ASSERT_TRUE(plain.open(write("plain.wav", waveImage({ fmt(1, 8), chunk("data", Bytes(32, 128)) })), nullptr, 0));
    EXPECT_FALSE(plain.hasRootKey());
    EXPECT_FALSE(plain.hasLoop());
}

TEST_F(MWaveFileTest, ReadsStopAtTheEndOfTheDataChunk)
{
    // The chunk after "data" must never be played as sound.
    MWaveFile wave;
    ASSERT_TRUE(wave.open(write("tail.wav", waveImage({ fmt(1, 16), chunk("data", samples16({ 1, 2, 3, 4 })),
                                                   chunk("LIST", Bytes(64, 0x7F)) })), nullptr, 0));
    // From frame 2 only frames 2 and 3 remain. A request for 6 returns 2, and the other four slots
    // keep their fill value of 777.
    wave.seekFrame(2);
    std::vector<int16_t> ints(6, 777);
    EXPECT_EQ(wave.readInt16(ints.data(), 6), 2u);
    EXPECT_EQ(ints, (std::vector<int16_t> { 3, 4, 777, 777, 777, 777 }));

    wave.seekFrame(3);
    std::vector<float> floats(3, 5.0f);
    EXPECT_EQ(wave.readFloat(floats.data(), 3), 1u);
    EXPECT_EQ(floats, (std::vector<float> { 4.0f / 32768.0f, 5.0f, 5.0f }));

    // A seek past the end gives a read that delivers no frames.
    wave.seekFrame(1000);
    EXPECT_EQ(wave.readInt16(ints.data(), 1), 0u);
}

TEST_F(MWaveFileTest, CountsOnlyTheFramesTheFileHolds)
{
    // Data sizes past the end of the file: a cut-off recording, or a writer that
    // never filled the size in.
    for (uint32_t sizeField : { 1000000u, 0xFFFFFFFFu, 0x7FFFFFFFu })
    {
        SCOPED_TRACE(sizeField);
        // The data size field and the RIFF size 0xFFFFFFF0 both claim more than the file holds.
        // Seven 16-bit samples in stereo are 14 bytes, which makes 3 whole frames and one stray
        // sample.
        auto image = waveImage({ fmt(2, 16), chunk("data", samples16({ 1, 2, 3, 4, 5, 6, 7 }), sizeField) }, 0xFFFFFFF0u);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(write("cut.wav", image), nullptr, 0));
        EXPECT_EQ(wave.frameCount(), 3u); // the odd trailing sample is half a frame
        std::vector<int16_t> ints(8, 0);
        EXPECT_EQ(wave.readInt16(ints.data(), 4), 3u);
        // Slot 5 is the right channel of frame 2 and holds the file's sixth sample.
        EXPECT_EQ(ints[5], 6);
    }
}

TEST_F(MWaveFileTest, RejectsMalformedFiles)
{
    const Bytes frames = samples16({ 1, 2, 3, 4 });
    // Each image below is valid until one part is damaged. Byte 3 turns "RIFF" into "RIFX". Byte
    // 11 damages "WAVE". The file is cut after the 12-byte RIFF header, the 8-byte "fmt " header
    // and 6 bytes of its body.
    Bytes riffx = waveImage({ fmt(1, 16), chunk("data", frames) });
    riffx[3] = 'X';
    Bytes notWave = waveImage({ fmt(1, 16), chunk("data", frames) });
    notWave[11] = 'X';
    Bytes shortFmt = waveImage({ chunk("fmt ", Bytes(14, 1)), chunk("data", frames) });
    Bytes cutInFmt = waveImage({ fmt(1, 16), chunk("data", frames) });
    cutInFmt.resize(12 + 8 + 6);

    struct Case
    {
        const char* what;
        Bytes image;
        const char* reason;
    };
    const char* const notRiff = "not a RIFF WAVE file";
    const char* const noFmt = R"(no "fmt " chunk)";
    // The fifth argument of fmt is the block align. Block align 2 is narrower than the 4 bytes
    // that two 16-bit channels need. Three data bytes are less than one 4-byte frame. A RIFF size
    // of 4 covers only "WAVE", so no chunk is found. A chunk size of 0xFFFFFFF0 must not lead the
    // parser back onto the "fmt " chunk.
    const std::vector<Case> cases {
        { "empty file", {}, notRiff },
        { "header only, cut short", Bytes { 'R', 'I', 'F', 'F', 4, 0 }, notRiff },
        { "RIFX", riffx, notRiff },
        { "not WAVE", notWave, notRiff },
        { "float format tag", waveImage({ fmt(1, 32, 44100, 3), chunk("data", frames) }), "format tag 3 is not integer PCM (tag 1); the player reads only integer PCM" },
        { "no channels", waveImage({ fmt(0, 16), chunk("data", frames) }), "0 channels; only mono and stereo are played" },
        { "three channels", waveImage({ fmt(3, 16), chunk("data", frames) }), "3 channels; only mono and stereo are played" },
        { "12-bit samples", waveImage({ fmt(1, 12, 44100, 1, 2), chunk("data", frames) }), "12 bits per sample; only 8, 16, 24 and 32 are played" },
        { "zero bits", waveImage({ fmt(1, 0, 44100, 1, 2), chunk("data", frames) }), "0 bits per sample; only 8, 16, 24 and 32 are played" },
        { "frame narrower than its samples", waveImage({ fmt(2, 16, 44100, 1, 2), chunk("data", frames) }), "block align 2 is narrower than 2 channels of 16 bits" },
        { "sample rate 0", waveImage({ fmt(1, 16, 0), chunk("data", frames) }), "sample rate 0" },
        { "data before fmt", waveImage({ chunk("data", frames), fmt(1, 16) }), R"(the "data" chunk comes before the "fmt " chunk)" },
        { "no data chunk", waveImage({ fmt(1, 16) }), R"(no "data" chunk)" },
        { "no fmt chunk", waveImage({ chunk("junk", frames) }), noFmt },
        { "zero frames", waveImage({ fmt(2, 16), chunk("data", Bytes(3, 0)) }), "no sample frames" },
        { "RIFF size 4 hides the chunks", waveImage({ fmt(1, 16), chunk("data", frames) }, 4), noFmt },
        { "fmt shorter than 16 bytes", shortFmt, R"(the "fmt " chunk is too short)" },
        { "file ends inside fmt", cutInFmt, R"(the file ends inside the "fmt " chunk)" },
        { "negative chunk size jumps off the end", waveImage({ chunk("junk", Bytes(4, 0), 0xFFFFFFF0u), fmt(1, 16), chunk("data", frames) }), noFmt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MWaveFile wave;
        // Each case rewrites the same bad.wav path. open reports only failure, and openFile on the
        // same image gives the reason text that is compared.
        EXPECT_FALSE(wave.open(write("bad.wav", c.image), nullptr, 0));
        EXPECT_EQ(wave.openFile(write("bad.wav", c.image)).getErrorMessage(), c.reason);
        EXPECT_FALSE(wave.isOpen());
        wave.reopen(); // a file that never parsed is not read later either
        EXPECT_FALSE(wave.isOpen());
        float sample = 0.0f;
        EXPECT_EQ(wave.readFloat(&sample, 1), 0u);
    }

    MWaveFile missing;
    EXPECT_FALSE(missing.open((folder / "missing.wav").string(), nullptr, 0));
    EXPECT_EQ(missing.openFile((folder / "missing.wav").string()).getErrorMessage(), "cannot be opened");
    EXPECT_FALSE(missing.isOpen());
}

// After release the parsed format remains, but reads deliver nothing. reopen finds the file again
// by its stored path, and after the file is deleted reopen leaves the wave closed.
TEST_F(MWaveFileTest, ReleasedFileReopensByPath)
{
    const auto path = write("r.wav", waveImage({ fmt(1, 16), chunk("data", samples16({ 10, 20, 30 })) }));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));

    wave.release();
    EXPECT_FALSE(wave.isOpen());
    int16_t sample = 0;
    wave.seekFrame(1);
    EXPECT_EQ(wave.readInt16(&sample, 1), 0u);
    EXPECT_EQ(wave.frameCount(), 3u); // the format outlives the handle

    wave.reopen();
    ASSERT_TRUE(wave.isOpen());
    wave.seekFrame(2);
    EXPECT_EQ(wave.readInt16(&sample, 1), 1u);
    EXPECT_EQ(sample, 30);

    wave.release();
    std::filesystem::remove(path);
    wave.reopen();
    EXPECT_FALSE(wave.isOpen());
    EXPECT_EQ(wave.readInt16(&sample, 1), 0u);
}

TEST_F(MWaveFileTest, ConvertsLongReadsAcrossScratchPieces)
{
    // 24-bit stereo goes through the scratch buffer 44100 frames at a time.
    constexpr int32_t frames = 50000;
    Bytes data;
    // Values grow by 97 per frame, up to 4,850,000, which still fits in 24 bits. The right channel
    // is negated, so both signs cross every piece boundary.
    auto value = [](int32_t frame, int channel) { return (channel == 0 ? frame : -frame) * 97; };
    for (int32_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < 3; ++b)
                data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value(f, ch)) >> (8 * b)));

    MWaveFile wave;
    ASSERT_TRUE(wave.open(write("long.wav", waveImage({ fmt(2, 24), chunk("data", data) })), nullptr, 0));

    std::vector<float> floats(frames * 2);
    ASSERT_EQ(wave.readFloat(floats.data(), frames), static_cast<uint64_t>(frames));
    wave.seekFrame(0);
    std::vector<int16_t> ints(frames * 2);
    ASSERT_EQ(wave.readInt16(ints.data(), frames), static_cast<uint64_t>(frames));

    for (int32_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
        {
            const int32_t v = value(f, ch);
            const auto at = static_cast<std::size_t>(f * 2 + ch);
            // A 24-bit value v becomes the float v*256/2^31. The int16 is v/256 rounded toward
            // zero: -97000 gives -378.
            ASSERT_EQ(floats[at], static_cast<float>(v * 256) / 2147483648.0f) << "frame " << f;
            ASSERT_EQ(ints[at], static_cast<int16_t>(v / 256)) << "frame " << f;
        }
}

// The -1 samples fill the padding slots, so any padding that is read shows up as -1 in the output.
TEST_F(MWaveFileTest, SkipsFramePadding)
{
    // Block align 6 for stereo 16-bit: two bytes of padding after every frame.
    Bytes data = samples16({ 1, 2, -1, 3, 4, -1 });
    MWaveFile wave;
    ASSERT_TRUE(wave.open(write("pad.wav", waveImage({ fmt(2, 16, 44100, 1, 6), chunk("data", data) })), nullptr, 0));
    EXPECT_EQ(wave.frameCount(), 2u);
    std::vector<int16_t> ints(4);
    EXPECT_EQ(wave.readInt16(ints.data(), 2), 2u);
    EXPECT_EQ(ints, (std::vector<int16_t> { 1, 2, 3, 4 }));
    wave.seekFrame(1);
    std::vector<float> floats(2);
    EXPECT_EQ(wave.readFloat(floats.data(), 2), 1u);
    EXPECT_EQ(floats, (std::vector<float> { 3.0f / 32768.0f, 4.0f / 32768.0f }));
}
} // namespace
