#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Finds files below a folder without ever walking more than a bounded part of the
// file system: at most maxDepth folders deep, at most maxFiles results, and no
// longer than timeLimitMs. Linked folders are followed, each real folder once, and
// only regular files are found.
class BoundedFileSearch
{
public:
    struct Limits
    {
        int maxDepth = 8;
        int maxFiles = 10000;
        int timeLimitMs = 5000;
        // When set, the search stops as soon as this turns true.
        const std::atomic<bool>* cancelled = nullptr;
    };

    // Every file below folder whose name matches the wildcard pattern (or one of
    // several separated by ";"), ignoring case, in no particular order.
    static juce::Array<juce::File> find(const juce::File& folder, const juce::String& pattern, Limits limits);

    // The first file below folder named fileName (ignoring case), or File() when there
    // is none within the limits.
    static juce::File findFirst(const juce::File& folder, const juce::String& fileName, Limits limits);
};
