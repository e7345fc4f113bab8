#pragma once

// Instrument libraries on disk for processor and editor tests: instruments written
// by the pack code over one short tone, and a wait for the loader.

#include "PackFixtures.h"

#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "plugin/COSP.h"

#include <gtest/gtest.h>

namespace librarytest
{
using namespace packtest;

// Runs the message loop until the processor has no load pending, then once more
// so that the hand-over to the message thread runs too.
inline bool waitForLoad(COSP& processor, int timeoutMs = 10000)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (processor.isLoadPending() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return !processor.isLoadPending();
}

inline Bytes constantPcm(int frames)
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
        put16(data, 8000);
    return data;
}

// A temporary folder with samples/tone.wav, where instruments are packed.
class LibraryFolder
{
public:
    LibraryFolder()
    {
        libraryRoot.createDirectory();
        writeFile(libraryRoot.getChildFile("samples/tone.wav"), waveBytes({ .channels = 1, .data = constantPcm(200) }));
    }
    ~LibraryFolder() { libraryRoot.deleteRecursively(); }

    // Writes an instrument of the given groups (named G0, G1, ...), each with one
    // zone over sample, and, when given, a layout file's text.
    juce::File pack(const juce::String& output, const juce::String& name, int groups = 1,
                    const juce::String& sample = "samples/tone.wav", const juce::String& layout = {}) const
    {
        juce::String groupList;
        for (int g = 0; g < groups; ++g)
            groupList << (g > 0 ? "," : "") << R"({ "name": "G)" << g << R"(", "record": { "active": 1 }, "zones": [ { "sampleName": ")"
                      << sample << R"(" } ] })";
        juce::String layoutEntry;
        if (layout.isNotEmpty())
        {
            libraryRoot.getChildFile("layout.xml").replaceWithText(layout);
            layoutEntry = R"("layout": "layout.xml", )";
        }
        const juce::String json = R"({ "name": ")" + name + R"(", "vendor": "Maker", )" + layoutEntry
                                  + R"("settings": { "streaming": 0, "colour": 4282400832 }, "groups": [ )" + groupList + " ] }";
        kx17::InstrumentDescription description;
        EXPECT_TRUE(kx17::InstrumentDescription::fromText(json, libraryRoot.getChildFile("description.json"), description).wasOk());
        const auto destination = libraryRoot.getChildFile(output);
        destination.getParentDirectory().createDirectory();
        const auto written = kx17::InstrumentWriter::write(description, destination);
        EXPECT_TRUE(written.wasOk()) << written.getErrorMessage();
        return destination;
    }

    juce::File file(const juce::String& path) const { return libraryRoot.getChildFile(path); }
    const juce::File& folder() const noexcept { return libraryRoot; }

private:
    juce::File libraryRoot = juce::File::createTempFile("kx17-library");
};
} // namespace librarytest
