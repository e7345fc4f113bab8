// Feeds arbitrary text to the SFZ reader as a file in a folder that does not exist
// (includes are followed there and find nothing, or the file itself: a loop) and
// maps it with every sample readable, checking that every zone the mapping gives
// is one the engine can play.

#include "FuzzSupport.h"

#include "engine/SfzFile.h"
#include "engine/SfzMapping.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace
{
// Never created: an include finds no file beside it, or this one (a loop).
const juce::File& scratchFile()
{
    static const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                       .getChildFile("kx17-sfz-fuzz-nothing-here")
                                       .getChildFile("fuzz.sfz");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SfzFile file;
    file.parse(std::string_view(reinterpret_cast<const char*>(data), size), scratchFile(), true);
    const auto mapped = SfzMapping::map(file, [](const juce::File&) {
        SfzMapping::SampleInfo info;
        info.readable = true;
        info.frames = 1000;
        info.hasLoop = true;
        info.loopStart = 100;
        info.loopEnd = 900;
        return info;
    });
    if (mapped.zoneCount() > SfzMapping::maximumZones * SfzMapping::maximumRandomCopies)
        __builtin_trap();
    for (const auto& group : mapped.groups)
    {
        const auto& g = group.record;
        if (g.outputPair < 0 || g.outputPair >= GroupRecord::outputPairCount || !std::isfinite(g.releaseFadeMs))
            __builtin_trap();
        for (const auto& zone : group.zones)
        {
            const auto& r = zone.record;
            if (r.startFrame > r.endFrame || r.endFrame >= 1000 || r.loopStartFrame >= r.loopEndFrame
                || r.loopEndFrame > r.endFrame + 1 || r.lowKey > r.highKey || r.lowKey < 0 || r.highKey > 127
                || r.lowVelocity > r.highVelocity || !std::isfinite(r.gainDb) || !std::isfinite(r.decayMs)
                || !std::isfinite(r.releaseMs) || !std::isfinite(r.pan) || !std::isfinite(r.fineTuneCents)
                || !std::isfinite(r.sustainDb) || !std::isfinite(r.attackMs))
                __builtin_trap();
        }
    }
    return 0;
}
