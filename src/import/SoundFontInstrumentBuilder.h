#pragma once

#include "import/InstrumentDescription.h"

#include "engine/SoundFontFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace kx17
{
// Builds the description of an instrument that plays one preset of a SoundFont:
// maps the preset and writes the sample of each zone (a linked pair as one stereo
// file) as a WAVE file into sampleFolder.
class SoundFontInstrumentBuilder
{
public:
    struct Report
    {
        int bank = 0;
        int program = 0;
        std::string presetName;
        std::vector<std::string> notMapped;     // from the mapping: what, and the zones concerned
        int zones = 0;
        int stereoZones = 0;
        int samplesWritten = 0;
    };

    // Called with the fraction of the samples written; false abandons the build.
    using Progress = std::function<bool(float)>;

    // Fails when a sample cannot be read or written, nothing playable remains or the
    // progress callback abandons; the report is filled as far as the build went.
    static juce::Result build(const SoundFontFile& file, int presetIndex, const juce::File& sampleFolder,
                              InstrumentDescription& out, Report& report, const Progress& progress = {});

    // "BANK:PROGRAM "NAME"", as messages name a preset.
    static juce::String presetLabel(int bank, int program, const std::string& name);
};
} // namespace kx17
