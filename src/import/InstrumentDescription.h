#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kx17
{
// An instrument as its JSON description gives it, checked and with every file
// resolved, before any sample has been opened. Zone records are kept as given:
// their defaults come from the sample, which the writer opens.
struct InstrumentDescription
{
    struct Zone
    {
        juce::File sample;
        juce::var record;       // an object of zone record fields, checked
        // What an imported instrument's source calls the sample, for messages: an SFZ
        // file's sample path from its folder, a SoundFont's sample name. Not written.
        juce::String sourceName;
    };

    struct Group
    {
        juce::String name;
        GroupRecord record = GroupRecord::makeNew();
        std::vector<Zone> zones;
    };

    juce::String name { "Untitled" };
    juce::String vendor { "Quobix" };
    int32_t version = 200;
    bool embedded = false;
    juce::String noteText;
    juce::File layout;          // File() when absent: the standard player layout
    juce::File background;      // File() when absent: no image
    InstrumentSettings settings = InstrumentSettings::makeNew();
    std::vector<Group> groups;

    // Reads the description from its JSON form. Relative file names are taken
    // from baseFolder. A failure message is one line and says where the fault is.
    static juce::Result fromVar(const juce::var& json, const juce::File& baseFolder, InstrumentDescription& out);

    // Parses JSON text; relative file names are taken from the description file's folder.
    static juce::Result fromText(const juce::String& text, const juce::File& descriptionFile,
                                 InstrumentDescription& out);
};
} // namespace kx17
