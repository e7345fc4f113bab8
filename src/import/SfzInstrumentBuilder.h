#pragma once

#include "import/InstrumentDescription.h"

#include "engine/SfzMapping.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace kx17
{
// Builds the description of an instrument that plays an SFZ file: reads it, maps
// it, and writes every sample the player cannot read as it is (FLAC, Ogg Vorbis,
// other WAVE forms) as a WAVE file into sampleFolder.
class SfzInstrumentBuilder
{
public:
    struct Report
    {
        std::vector<std::string> fileProblems;   // from reading the text: file:line: what
        std::vector<std::string> notMapped;      // from the mapping: file:line: what
        int regions = 0;
        int zones = 0;
        int groups = 0;
        int samplesReferenced = 0;               // WAVE files played as they are
        int samplesConverted = 0;                // decoded and written into sampleFolder
        int samplesUnreadable = 0;               // missing or unreadable: their regions were skipped
        std::vector<juce::File> unreadableSamples;   // those files, each once
    };

    // Called with the fraction of the zones done; false abandons the build.
    using Progress = std::function<bool(float)>;
    // Asked for a sample file that does not exist: where it is now, or File().
    using Locate = std::function<juce::File(const juce::File&)>;

    // Fails when the file cannot be read, a sample cannot be converted, or nothing
    // playable remains; the report is filled as far as the build went.
    static juce::Result build(const juce::File& sfz, const juce::File& sampleFolder, InstrumentDescription& out, Report& report,
                              const Progress& progress = {}, const Locate& locate = {});
};
} // namespace kx17
