// Feeds arbitrary bytes to the SoundFont reader, maps every preset it finds and
// reads each mapped zone's sample frames, checking that every zone the mapping
// gives lies inside its sample and that every frame read is backed by the input.

#include "FuzzSupport.h"

#include "engine/SoundFontFile.h"
#include "engine/SoundFontMapping.h"

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SoundFontFile file;
    auto stream = std::make_unique<juce::MemoryInputStream>(data, size, false);
    if (file.read(std::move(stream)).failed())
        return 0;
    if (static_cast<uint64_t>(file.sampleDataFrames()) * 2 > size)
        __builtin_trap();

    std::vector<int32_t> frames;
    for (int p = 0; p < static_cast<int>(file.presets().size()); ++p)
    {
        const auto mapped = SoundFontMapping::map(file, p);
        for (const auto& zone : mapped.zones)
        {
            const auto& sample = file.samples().at(static_cast<std::size_t>(zone.sample));
            const uint64_t length = sample.end - sample.start;
            const auto& r = zone.record;
            if (sample.end > file.sampleDataFrames() || r.startFrame > r.endFrame || r.endFrame >= length
                || r.loopStartFrame >= r.loopEndFrame || r.loopEndFrame > r.endFrame + 1 || r.lowKey > r.highKey
                || r.lowVelocity > r.highVelocity || !std::isfinite(r.gainDb) || !std::isfinite(r.decayMs)
                || !std::isfinite(r.releaseMs) || !std::isfinite(r.pan))
                __builtin_trap();
            if (file.readFrames(sample.start, static_cast<uint32_t>(length), frames).failed())
                __builtin_trap();
        }
    }
    return 0;
}
