#pragma once

#include "kx17/Commands.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kx17
{
// The command line of kx17 render, checked: every value is in its range once
// parse() succeeds.
struct RenderOptions
{
    struct ParameterValue
    {
        juce::String name;
        double value;
    };

    static constexpr int minimumRate = 8000, maximumRate = 384000;
    static constexpr int minimumBlock = 1, maximumBlock = 8192;
    static constexpr double maximumTailSeconds = 600.0;

    juce::String instrumentPath;   // empty when the library or a saved state names it
    juce::String presetText;       // --preset BANK:PROGRAM of a SoundFont instrumentPath
    juce::String midiPath;
    juce::String libraryFolder;    // --library: play a program of this folder's library
    int program = -1;              // --program, counting from 0
    juce::String statePath;        // --state: a saved state chunk applied before rendering
    juce::String saveStatePath;    // --save-state: where to write the chunk afterwards
    juce::String outputPath;
    int sampleRate = 44100;
    int blockSize = 512;
    double tailSeconds = 2.0;
    bool allBuses = false;
    std::vector<ParameterValue> parameters;  // in command-line order
    bool help = false;

    // Fails with a one-line reason; help is set (and nothing else checked) for --help.
    static juce::Result parse(const Arguments& arguments, RenderOptions& out);
};
} // namespace kx17
