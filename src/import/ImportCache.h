#pragma once

#include "import/ImportLease.h"
#include "import/InstrumentAddress.h"
#include "import/InstrumentDescription.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace kx17
{
// Instrument files made from SFZ files and SoundFont presets, kept in a folder so
// that the player loads them through the one instrument reader. Each import is a
// folder of its own, named after its source (path and preset) and the source's
// version (sizes and modification times, an SFZ's included files and samples too):
// a changed source is imported again, an unchanged one only once.
//
// Several processes share the folder (two hosts, a host and a render), and a player
// streams samples from an import for as long as it plays it, so:
// - an import is built under a temporary name and renamed into place whole, and it is
//   renamed away before it is deleted: nobody ever sees half of one;
// - whoever plays from an import, or is building it, holds an ImportLease on it, and
//   pruning removes only what nobody holds.
// An SFZ instrument whose samples were not all found is made again at every load.
class ImportCache
{
public:
    // Called with the fraction done; false abandons the import.
    using Progress = std::function<bool(float)>;
    // Asked for a sample file an SFZ names that does not exist: where it is now, or File().
    using Locate = std::function<juce::File(const juce::File&)>;

    // How large the cache may grow: imports unused this long go, then the least
    // recently used until the rest fits. An import somebody holds stays regardless.
    struct Limits
    {
        juce::RelativeTime unusedFor = juce::RelativeTime::days(30);
        juce::int64 maximumBytes = juce::int64 { 4 } << 30;
        // A build or removal whose process ended midway is cleared after this.
        juce::RelativeTime abandonedAfter = juce::RelativeTime::days(1);
    };

    // An instrument file to load, and the hold that keeps it there while it plays.
    struct Import
    {
        juce::File instrument;
        ImportLease lease;
    };

    explicit ImportCache(const juce::File& folder);
    ImportCache(const juce::File& folder, const Limits& limits) : cacheFolder(folder), bounds(limits) {}

    // The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
    static juce::File userCacheFolder();

    // A name below parent that no other process picks at the same moment: prefix and
    // 64 random bits (not created here).
    static juce::File uniqueChild(const juce::File& parent, const juce::String& prefix);

    // The instrument file that plays address (a .sfz or .sf2), made now unless a current
    // one is there, held for the caller. Loader thread: it may read and write for a long time.
    juce::Result instrumentFor(const InstrumentAddress& address, Import& import, const Progress& progress = {},
                               const Locate& locate = {}) const;

    // Removes what nobody needs any more, never an import somebody holds: each import
    // that a later one of the same source superseded, imports unused for the limit,
    // then the least recently used until the cache fits, and leftovers of builds
    // whose process ended. Off the audio thread: it lists and deletes files.
    void prune() const;

    // The description of the instrument that plays address, with the samples it needs
    // written into sampleFolder; complete is false when an SFZ's samples were missing.
    // unreadable, when given, gets the sample files an SFZ file names that could not be
    // read: their regions are left out.
    static juce::Result describe(const InstrumentAddress& address, const juce::File& sampleFolder,
                                 InstrumentDescription& description, bool& complete, const Progress& progress = {},
                                 const Locate& locate = {}, std::vector<juce::File>* unreadable = nullptr);

    const juce::File& folder() const noexcept { return cacheFolder; }

    // Bumped when an import maps anything differently: every older instrument is made again.
    static constexpr int importVersion = 1;
    // Inside each import's folder.
    static constexpr const char* instrumentFileName = "instrument.ose";
    static constexpr const char* samplesFolderName = "Samples";

private:
    juce::File cacheFolder;
    Limits bounds;
};
} // namespace kx17
