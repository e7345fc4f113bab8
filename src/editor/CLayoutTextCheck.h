#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Refuses layout texts that the XML reader would handle at unbounded cost: the
// reader descends recursively into nested elements and expands the entities of a
// document type declaration recursively, so either could exhaust the stack.
// A player layout needs neither.
class CLayoutTextCheck
{
public:
    static constexpr std::size_t maxLength = 16 * 1024 * 1024;
    static constexpr int maxDepth = 64;

    // Empty when the text may be parsed; otherwise why not, for the error box.
    static juce::String findProblem(const std::string& text);
};
