#pragma once

#include "import/InstrumentAddress.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace kx17
{
// Instrument files made from SFZ files and SoundFont presets, kept in a folder so
// that the player loads them through the one instrument reader. Each is named after
// its source's path, sizes and modification times (an SFZ's included files and
// samples too) and the preset: a changed source is imported again, an unchanged one
// only once.
// An SFZ instrument whose samples were not all found is made again at every load.
class ImportCache
{
public:
    // Called with the fraction done; false abandons the import.
    using Progress = std::function<bool(float)>;
    // Asked for a sample file an SFZ names that does not exist: where it is now, or File().
    using Locate = std::function<juce::File(const juce::File&)>;

    explicit ImportCache(const juce::File& folder) : cacheFolder(folder) {}

    // The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
    static juce::File userCacheFolder();

    // A name below parent that no other process picks at the same moment: prefix and
    // 64 random bits (not created here).
    static juce::File uniqueChild(const juce::File& parent, const juce::String& prefix);

    // The instrument file that plays address (a .sfz or .sf2), made now unless a current
    // one is there. Loader thread: it may read and write for a long time.
    juce::Result instrumentFor(const InstrumentAddress& address, juce::File& instrument, const Progress& progress = {},
                               const Locate& locate = {}) const;

    const juce::File& folder() const noexcept { return cacheFolder; }

    // Bumped when an import maps anything differently: every older instrument is made again.
    static constexpr int importVersion = 1;

private:

    juce::File cacheFolder;
};
} // namespace kx17
