/*
 * Builds RIFF WAVE byte images for tests and writes them to disk. The little-endian writers feed
 * chunk(), which fmt() and smpl() use for their chunk bytes, and waveImage() wraps a list of
 * chunks in the RIFF header. The optional size arguments let a test write deliberately wrong size
 * fields. TempFolder, a gtest fixture, makes a fresh folder for each test, writes images into it,
 * reads files back, and removes it afterwards.
 */
#pragma once

// Small WAVE and embedded-sample byte images for the sample source tests, written
// into a per-test temporary folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <utility>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace testimage
{
using Bytes = std::vector<uint8_t>;

inline void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
inline Bytes operator+(Bytes left, const Bytes& right)
{
    append(left, right);
    return left;
}

inline void appendTag(Bytes& to, const char* tag) { to.insert(to.end(), tag, tag + 4); }

template <typename T>
void appendLE(Bytes& to, T value)
{
    // Writes the lowest byte first, so uint16_t 0x1234 becomes 0x34 then 0x12.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        to.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

inline void appendFloat(Bytes& to, float value)
{
    uint32_t bits = 0;
    // Copies the float's bit pattern unchanged so that its four bytes are written little-endian.
    std::memcpy(&bits, &value, 4);
    appendLE(to, bits);
}

// One chunk: tag, size, content and the pad byte after odd content.
inline Bytes chunk(const char* tag, const Bytes& content, std::optional<uint32_t> sizeField = {})
{
    Bytes out;
    appendTag(out, tag);
    // The size counts the content without the pad byte, unless sizeField replaces it with another
    // value.
    appendLE(out, sizeField.value_or(static_cast<uint32_t>(content.size())));
    append(out, content);
    if (content.size() % 2 != 0)
        out.push_back(0);
    return out;
}

inline Bytes fmt(uint16_t channels, uint16_t bits, uint32_t rate = 44100, uint16_t formatTag = 1,
                 std::optional<uint16_t> blockAlign = {})
{
    // Defaults to channels * bits / 8 with integer division: stereo 16-bit gives 4, and mono
    // 24-bit gives 3.
    const uint16_t align = blockAlign.value_or(static_cast<uint16_t>(channels * bits / 8));
    Bytes content;
    appendLE(content, formatTag);
    appendLE(content, channels);
    appendLE(content, rate);
    // Byte rate is rate times block align, so 44100 Hz with align 4 gives 176400.
    appendLE(content, rate * align);
    appendLE(content, align);
    appendLE(content, bits);
    return chunk("fmt ", content);
}

// A "smpl" chunk with the unity note and, optionally, one loop.
inline Bytes smpl(uint32_t unityNote, std::optional<std::pair<int32_t, int32_t>> loop = {})
{
    Bytes content(36, 0);
    // Only the low byte of the unity note is stored, at offset 12; offset 28 holds the loop count.
    content[12] = static_cast<uint8_t>(unityNote);
    content[28] = loop ? 1 : 0;
    if (loop)
    {
        Bytes record(24, 0);
        // Start and end go at offsets 8 and 12 of the 24-byte record, copied in the machine's byte
        // order.
        std::memcpy(record.data() + 8, &loop->first, 4);
        std::memcpy(record.data() + 12, &loop->second, 4);
        append(content, record);
    }
    return chunk("smpl", content);
}

// "RIFF", size, "WAVE" and the chunks; the RIFF size is right unless given.
inline Bytes waveImage(std::initializer_list<Bytes> chunks, std::optional<uint32_t> riffSize = {})
{
    Bytes body;
    for (const auto& c : chunks)
        append(body, c);
    Bytes out;
    appendTag(out, "RIFF");
    // The default RIFF size counts the "WAVE" tag plus every chunk, hence the added 4.
    appendLE(out, riffSize.value_or(static_cast<uint32_t>(body.size() + 4)));
    appendTag(out, "WAVE");
    append(out, body);
    return out;
}

// A temporary folder for one test, removed afterwards.
class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path()
               / ("kx17-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
        // Clears leftovers from an earlier run with the same name; unlike TearDown, this throws on
        // failure.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string write(const std::string& fileName, const Bytes& bytes)
    {
        const auto path = folder / fileName;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    static Bytes readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Returns no bytes if the file cannot be opened.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder;
};
} // namespace testimage
