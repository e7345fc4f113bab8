#pragma once

#include "engine/GroupRecord.h"
#include "engine/ZoneRecord.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class MGroup;
class MInstrument;
class MSoundFile;

// One zone: a sample with its key and velocity range, envelope, gain, pan and loop,
// and the sample memory that voices read. A memory instrument's zone holds the whole
// sample; a streaming instrument's zone holds only the first buffer's worth of frames
// from its start frame and reads further blocks on demand.
class MZone
{
public:
    // The record comes first: it is read and written as one 608-byte block.
    ZoneRecord record;

    // Derived from the record and the group by updateDerived().
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainLevel = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float zoneGain = 1.0f;
    // The envelope's delay in output samples.
    int32_t delaySamples = 0;
    // The envelope's hold at full level, after the attack, in output samples.
    int32_t holdSamples = 0;

    // Takes the memory format, streaming flag and buffer length from the instrument,
    // so the zone keeps the format it was made with; then opens the sample.
    MZone(MInstrument& instrument, const std::string& path, std::FILE* file, int64_t position);
    ~MZone();

    MZone(const MZone&) = delete;
    MZone& operator=(const MZone&) = delete;

    // Opens (or reopens on another sample) the source: an embedded sample when file is
    // given, else the WAVE file at path; then fills the memory. A reopened zone keeps
    // its key range, envelope and loop mode but takes the new sample's bounds.
    bool open(const std::string& path, std::FILE* file, int64_t position);

    void fillWhole();
    void fillPreload();

    // Reads one buffer's worth of frames starting at file frame f into destination
    // (int16 or float as the zone's format, interleaved by the source's channels),
    // wrapping around a forward loop. Returns the file frame where the next block
    // continues. Frames the source cannot deliver leave the destination as it was.
    // followLoop false reads straight on, as a note let go of a loop-until-release
    // zone plays.
    uint64_t readBlock(uint64_t frame, void* destination, bool followLoop = true);

    // Reads count frames at the source's current position into destination starting
    // at frame index atFrame; returns the frames read.
    uint64_t readFrames(void* destination, uint64_t count, uint64_t atFrame);

    // The sample pair at index i of the zone's memory (clamped to what it holds).
    void frame(uint64_t i, float& left, float& right) const noexcept;

    // A streaming zone that loops until release also holds, from its loop end on, what
    // a released note plays while the first blocks behind it are read: one buffer's
    // worth of frames, led by the loop's last frame.
    bool hasReleaseTail() const noexcept;
    // Frames the release tail holds after its lead.
    uint64_t releaseTailFrames() const noexcept;
    // Frame i of the tail (i = 0 is the loop end; clamped to what it holds); -1 is the lead.
    void releaseTailFrame(int64_t i, float& left, float& right) const noexcept;
    // The tail from its frame 0 (the lead is one frame before).
    const int16_t* int16ReleaseTail() const noexcept { return int16Tail.data() + channels(); }
    const float* floatReleaseTail() const noexcept { return floatTail.data() + channels(); }

    // Re-reads the frame count from the source, clamps the bounds and refills a
    // streaming zone's preload.
    void refreshBounds();

    // Clamps start, end and loop bounds to a sample of frameCount frames.
    void clampBounds(uint64_t frameCount) noexcept;

    void updateDerived();

    MInstrument& instrument;
    MGroup* group = nullptr;
    // The record of the group the zone belongs to; null for none.
    const GroupRecord* groupRecord() const noexcept;
    // The name the instrument file gives the sample (a path or an embedded key).
    std::string sampleName;

    bool isLoaded() const noexcept { return loaded; }
    bool isMono() const noexcept { return mono; }
    bool isStreaming() const noexcept { return streaming; }
    bool isSixteenBit() const noexcept { return sixteenBit; }
    int32_t bufferFrames() const noexcept { return preloadFrames; }
    double lastAccessTime() const noexcept { return lastAccess; }
    MSoundFile* source() const noexcept { return soundFile.get(); }
    // Channels of the source (1 or 2); memory is interleaved with this many samples a frame.
    int channels() const noexcept { return mono ? 1 : 2; }
    // Frames the zone's memory holds.
    uint64_t memoryFrames() const noexcept;
    const int16_t* int16Memory() const noexcept { return int16Samples.data(); }
    const float* floatMemory() const noexcept { return floatSamples.data(); }

private:
    void allocateMemory(uint64_t frames);
    void fillReleaseTail();
    void sampleAt(const int16_t* int16Frames, const float* floatFrames, std::size_t frameIndex, float& left, float& right) const noexcept;

    std::unique_ptr<MSoundFile> soundFile;
    std::vector<int16_t> int16Samples;
    std::vector<float> floatSamples;
    std::vector<int16_t> int16Tail;
    std::vector<float> floatTail;
    double lastAccess = 0.0;
    int32_t preloadFrames = 0;
    bool loaded = false;
    bool mono = false;
    bool streaming = false;
    bool sixteenBit = false;
};
