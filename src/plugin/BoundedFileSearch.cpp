/*
 * Walks a folder tree depth first, looking for regular files whose names match any of a list of
 * wildcards. Walk holds the limits, a deadline on the millisecond counter, the results, and the
 * canonical paths of the folders already entered. visit lists a folder's files before descending
 * into its subfolders. It checks exhausted before every entry, so a result limit, the deadline or
 * the cancel flag stops the walk partway through a folder. find and findFirst both build a Walk;
 * they differ only in the pattern list and in stopAtFirst.
 */
#include "BoundedFileSearch.h"

#include <filesystem>
#include <set>

namespace
{
struct Walk
{
    juce::StringArray patterns;
    BoundedFileSearch::Limits limits;
    juce::uint32 deadline;
    bool stopAtFirst;
    juce::Array<juce::File> found;
    // Real folders already walked: a linked folder is followed once, however many
    // links (or link cycles) lead to it.
    std::set<std::filesystem::path> visited;

    static std::filesystem::path pathOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

    bool firstVisit(const juce::File& folder)
    {
        std::error_code error;
        const auto real = std::filesystem::canonical(pathOf(folder), error);
        // A folder whose canonical path cannot be resolved is treated as already visited and
        // skipped.
        return !error && visited.insert(real).second;
    }

    // Only regular files (or links to them) are results: a named pipe or a device
    // would hang whoever opens it.
    static bool isRegularFile(const juce::File& file)
    {
        std::error_code error;
        return std::filesystem::is_regular_file(pathOf(file), error);
    }

    bool matches(const juce::String& name) const
    {
        for (const auto& pattern : patterns)
            if (name.matchesWildcard(pattern, true))
                return true;
        return false;
    }

    bool exhausted() const
    {
        // A maxFiles of zero or less stops the walk before its first result.
        return found.size() >= limits.maxFiles || (stopAtFirst && !found.isEmpty())
            || juce::Time::getMillisecondCounter() > deadline
            || (limits.cancelled != nullptr && limits.cancelled->load());
    }

    void visit(const juce::File& folder, int depth)
    {
        // Names are matched ignoring case: instruments made on Windows name their
        // files without regard to it.
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        {
            if (exhausted())
                return;
            if (matches(file.getFileName()) && isRegularFile(file))
                found.add(file);
        }
        // The starting folder is depth 0, so a maxDepth of 8 enters folders up to eight levels
        // below it.
        if (depth >= limits.maxDepth)
            return;
        for (const auto& child : folder.findChildFiles(juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (exhausted())
                return;
            if (firstVisit(child))
                visit(child, depth + 1);
        }
    }
};
} // namespace

juce::Array<juce::File> BoundedFileSearch::find(const juce::File& folder, const juce::String& pattern, Limits limits)
{
    // The pattern is split on ";", so "*.sfz;*.sf2" matches either extension. A negative
    // timeLimitMs counts as 0, putting the deadline at the current counter value.
    Walk walk { juce::StringArray::fromTokens(pattern, ";", ""), limits, juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, limits.timeLimitMs)), false, {}, {} };
    if (folder.isDirectory() && walk.firstVisit(folder))
        walk.visit(folder, 0);
    return walk.found;
}

juce::File BoundedFileSearch::findFirst(const juce::File& folder, const juce::String& fileName, Limits limits)
{
    // The file name is the only pattern, so any wildcard characters in it still act as wildcards.
    Walk walk { juce::StringArray(fileName), limits, juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, limits.timeLimitMs)), true, {}, {} };
    // An empty name or a folder that is not a directory returns File() without walking.
    if (folder.isDirectory() && fileName.isNotEmpty() && walk.firstVisit(folder))
        walk.visit(folder, 0);
    return walk.found.isEmpty() ? juce::File() : walk.found.getFirst();
}
