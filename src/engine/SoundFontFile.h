#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A SoundFont 2 file ("sfbk" RIFF form), read for importing: its INFO names, the
// preset and instrument hierarchy with each zone's generators, the sample headers,
// and where the sample data lies. The sample data itself stays in the file and is
// read on request.
//
// The input comes from anywhere: every size and index is checked against what the
// file really holds before anything is allocated or followed. A fault that spoils
// one part (a preset's zone list, a truncated chunk) is noted in warnings() and that
// part is left out; read() fails only when no hierarchy or no sample data remains.
class SoundFontFile
{
public:
    struct Generator
    {
        uint16_t number = 0;
        uint16_t amount = 0;    // as stored: a signed word, or a low and a high byte

        int16_t signedAmount() const noexcept { return static_cast<int16_t>(amount); }
        uint8_t low() const noexcept { return static_cast<uint8_t>(amount & 0xff); }
        uint8_t high() const noexcept { return static_cast<uint8_t>(amount >> 8); }
    };

    struct Zone
    {
        std::vector<Generator> generators;
        int modulatorCount = 0;
    };

    struct Preset
    {
        std::string name;
        int program = 0;
        int bank = 0;
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        std::string name;
        std::vector<Zone> zones;
    };

    struct Sample
    {
        // Sample types (a bit set); the ROM bit marks data that is not in the file.
        static constexpr uint16_t monoType = 1, rightType = 2, leftType = 4, linkedType = 8, romType = 0x8000;

        std::string name;
        uint32_t start = 0;         // first frame in the sample data
        uint32_t end = 0;           // the frame after the last
        uint32_t loopStart = 0;
        uint32_t loopEnd = 0;       // the frame after the loop's last
        uint32_t sampleRate = 0;
        uint8_t originalPitch = 60;
        int8_t pitchCorrection = 0; // cents
        uint16_t link = 0;
        uint16_t type = monoType;
    };

    // Reads the file's structure from a seekable stream, which it keeps for sample reads.
    juce::Result read(std::unique_ptr<juce::InputStream> stream);
    juce::Result read(const juce::File& file);

    const std::string& name() const noexcept { return bankName; }
    const std::string& engineers() const noexcept { return bankEngineers; }
    int versionMajor() const noexcept { return major; }
    int versionMinor() const noexcept { return minor; }

    const std::vector<Preset>& presets() const noexcept { return presetList; }
    // The presets by bank, then program, as lists show them; a repeated bank and
    // program keeps the file's order.
    std::vector<const Preset*> presetsInOrder() const;
    const std::vector<Instrument>& instruments() const noexcept { return instrumentList; }
    const std::vector<Sample>& samples() const noexcept { return sampleList; }
    const std::vector<std::string>& warnings() const noexcept { return notes; }

    // Frames of 16-bit sample data in the file, and whether their low 24-bit bytes are there.
    uint32_t sampleDataFrames() const noexcept { return dataFrames; }
    bool hasLowBytes() const noexcept { return lowBytesOffset >= 0; }

    // Reads frames [first, first + count) of the sample data as 24-bit values
    // (the 16-bit word shifted up by 8, with the low byte when the file has it).
    // Fails when the range is not inside the sample data or the stream fails.
    juce::Result readFrames(uint32_t first, uint32_t count, std::vector<int32_t>& out) const;

    // Records are fixed sizes; these name the chunks in messages.
    static constexpr int presetHeaderBytes = 38, bagBytes = 4, modulatorBytes = 10, generatorBytes = 4,
                         instrumentHeaderBytes = 22, sampleHeaderBytes = 46;

private:
    struct Chunk
    {
        int64_t offset = -1;    // of the content
        int64_t size = 0;
    };

    juce::Result readStructure();
    void readInfo(const Chunk& list);
    bool readChunk(const Chunk& chunk, juce::MemoryBlock& out);
    juce::Result readHydra(const Chunk& list);

    std::unique_ptr<juce::InputStream> input;
    int64_t fileSize = 0;
    std::string bankName, bankEngineers;
    int major = 0, minor = 0;
    std::vector<Preset> presetList;
    std::vector<Instrument> instrumentList;
    std::vector<Sample> sampleList;
    std::vector<std::string> notes;
    int64_t dataOffset = -1;
    uint32_t dataFrames = 0;
    int64_t lowBytesOffset = -1;
};
