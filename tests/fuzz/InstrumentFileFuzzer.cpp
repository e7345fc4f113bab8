// Feeds arbitrary bytes to the instrument reader as an ".ose" file, with a delegate
// that asks for nothing, and checks that whatever loads is consistent.

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/OSEDelegate.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
const std::string& inputPath()
{
    static const std::string path = "/tmp/kx17-instrumentfuzz-" + std::to_string(::getpid()) + ".ose";
    return path;
}

// Answers every missing sample with a file that does not exist, so the lookup path runs.
class QuietDelegate : public OSEDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char* answer, int answerSize) override
    {
        std::snprintf(answer, static_cast<std::size_t>(answerSize), "/nonexistent/kx17-fuzz.wav");
    }
    void settingsChanged() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen(inputPath().c_str(), "wb");
    if (out == nullptr)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written)
        return 0;

    static MInstrument engine;
    static QuietDelegate delegate;
    engine.setDelegate(&delegate);
    engine.readInstrument(inputPath());

    for (int g = 0; g < engine.groupCount(); ++g)
    {
        const MGroup* group = engine.group(g);
        for (int z = 0; z < group->zoneCount(); ++z)
        {
            const auto& r = group->zone(z)->record;
            if (r.startFrame >= r.endFrame || r.loopStartFrame >= r.loopEndFrame || r.loopEndFrame > r.endFrame)
                __builtin_trap();
            float left = 0, right = 0;
            group->zone(z)->frame(r.endFrame, left, right);
        }
    }
    return 0;
}
