#pragma once

// What the fuzz targets share: a private scratch folder per process, the file an
// input is written to, the voice pool they load into, and the check on rendered
// output.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// libFuzzer's entry, which each target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz
{
// Small enough that a load costs little, large enough for polyphony, stealing and
// streaming refills to run: libFuzzer needs thousands of inputs a second.
constexpr int32_t voicePoolCeiling = 4;
constexpr int32_t preloadCeiling = 512;

// With clipping on, nothing may leave the engine beyond full scale. Without it, the
// engine's last guard silences any block that reaches +96 dBFS (a runaway): the
// loudest sound repaired records allow (about +60 dBFS over the small voice pool,
// plus what the effects add) stays below it.
constexpr float loudestUnclippedSample = 65536.0f;

// Where the scratch folders go: the temporary folder when one is named, else shared
// memory when there is some, since every input is written to a file and read back.
inline std::string scratchBase()
{
    const char* named = std::getenv("TMPDIR");
    if (named != nullptr && *named != 0)
        return named;
    struct stat shared {};
    if (::stat("/dev/shm", &shared) == 0 && S_ISDIR(shared.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

// A folder of this process's own below the scratch base: parallel fuzzing jobs
// (-jobs, -fork) never share a file.
inline const std::string& scratchFolder()
{
    // Never destroyed: the clean-up at exit still needs the name.
    static const std::string* folder = [] {
        auto* path = new std::string(scratchBase() + "/kx17-fuzz-" + std::to_string(::getpid()));
        ::mkdir(path->c_str(), 0700);
        // A crash leaves the folder for the reproducer; a run that ends well cleans up.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

inline std::string scratchFile(const char* name) { return scratchFolder() + "/" + name; }

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// Traps on a non-finite sample or one beyond the bound.
inline void checkOutput(const float* const* channels, int numChannels, int numSamples, bool clipped)
{
    const float bound = clipped ? 1.0f : loudestUnclippedSample;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(channels[c][i]) || std::fabs(channels[c][i]) > bound)
            {
                std::fprintf(stderr, "Sample %d of channel %d is %g (bound %g)\n", i, c, static_cast<double>(channels[c][i]), static_cast<double>(bound));
                __builtin_trap();
            }
}
} // namespace fuzz
