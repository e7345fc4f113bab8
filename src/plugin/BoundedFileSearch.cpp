#include "BoundedFileSearch.h"

namespace
{
struct Walk
{
    juce::String pattern;
    BoundedFileSearch::Limits limits;
    juce::uint32 deadline;
    bool stopAtFirst;
    juce::Array<juce::File> found;

    bool exhausted() const
    {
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
            if (file.getFileName().matchesWildcard(pattern, true))
                found.add(file);
        }
        if (depth >= limits.maxDepth)
            return;
        for (const auto& child : folder.findChildFiles(juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (exhausted())
                return;
            if (!child.isSymbolicLink())
                visit(child, depth + 1);
        }
    }
};
} // namespace

juce::Array<juce::File> BoundedFileSearch::find(const juce::File& folder, const juce::String& pattern, Limits limits)
{
    Walk walk { pattern, limits, juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, limits.timeLimitMs)), false, {} };
    if (folder.isDirectory())
        walk.visit(folder, 0);
    return walk.found;
}

juce::File BoundedFileSearch::findFirst(const juce::File& folder, const juce::String& fileName, Limits limits)
{
    Walk walk { fileName, limits, juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, limits.timeLimitMs)), true, {} };
    if (folder.isDirectory() && fileName.isNotEmpty())
        walk.visit(folder, 0);
    return walk.found.isEmpty() ? juce::File() : walk.found.getFirst();
}
