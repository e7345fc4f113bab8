#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

class MInstrument;

// Reads ".ose" instrument files into an engine. Files come from anywhere: counts
// and lengths are trusted only as far as the file can back them, reads past the end
// give zeros and empty strings, and the load finishes with what was read.
class MInstrumentReader
{
public:
    static constexpr int nameLimit = 1024;
    static constexpr int layoutLimit = 0x3200000;
    static constexpr int locateAnswerSize = 512;
    static constexpr int maximumLocateFailures = 3;

    explicit MInstrumentReader(MInstrument& instrument);

    // The whole load, as MInstrument::readInstrument. A file that is not an
    // instrument this build reads leaves the engine as it was.
    juce::Result read(const std::string& path);

    // Whether the file starts as an instrument this build reads: the signature and
    // version that a load checks first.
    static juce::Result checkFile(const std::string& path);
    // The same check on an open file, left behind the version; version is set on success.
    static juce::Result checkStart(std::FILE* file, int32_t& version);
    // The signature alone, the file left behind it.
    static juce::Result checkSignature(std::FILE* file);

    // One NUL-terminated string of at most limit bytes: limit + 1 bytes without a NUL
    // keep the first limit bytes and the next field starts after them. A string cut
    // off by the end of the file comes back empty.
    static std::string readFileString(std::FILE* file, int limit);

private:
    int32_t readInt32();
    uint64_t readUInt64();
    bool readBlock(void* destination, std::size_t bytes);
    int64_t remainingBytes() const;
    // count, limited to what the rest of the file can hold at minimumBytes each.
    int32_t plausibleCount(int32_t count, int64_t minimumBytes) const;
    void readZone(class MGroup& group, int zoneIndex, int zoneCount, int groupIndex, int groupCount,
                  const std::string& instrumentPath, bool embedded, bool& abandoned);
    bool addOpenedZone(class MGroup& group, std::unique_ptr<class MZone> zone, bool embedded);

    MInstrument& instrument;
    std::FILE* file = nullptr;
    int64_t fileLength = 0;
    int locateFailures = 0;
    // Header positions of the embedded samples met so far in this load, by name.
    std::map<std::string, int64_t> embeddedSamples;
};

// The panel colour of an instrument file and its vendor (wantVendor) or name, read
// from the start of the file only. Colour 0 and text unchanged when the file cannot
// be opened or is not an instrument.
uint32_t readInstrumentHeader(const std::string& path, bool wantVendor, std::string& text);
