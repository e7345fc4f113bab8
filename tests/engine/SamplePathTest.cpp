/*
 * Checks resolveSamplePath against a table of sample names and instrument files. Backslashes
 * become forward slashes, and a relative name joins the instrument's folder, with each leading
 * ".." climbing one folder and stopping at the top. Drive-lettered, rooted, absolute and empty
 * names, and names under a relative instrument path, keep everything but their separators.
 */
#include "engine/SamplePath.h"

#include <gtest/gtest.h>

TEST(SamplePath, ResolvesWindowsNamesAgainstTheInstrumentFolder)
{
    struct Case { const char* name; const char* instrument; const char* expected; };
    const Case cases[] = {
        { "..\\..\\Drums\\kick.wav", "/root/Lib/Kits/Set.ose", "/root/Drums/kick.wav" },
        { "Drums/kick.wav", "/root/Lib/Kits/Set.ose", "/root/Lib/Kits/Drums/kick.wav" },
        { "Drums\\kick.wav", "/root/Lib/Kits/Set.ose", "/root/Lib/Kits/Drums/kick.wav" },
        { "kick.wav", "/root/Set.ose", "/root/kick.wav" },
        { "../../../../../kick.wav", "/a/Set.ose", "/kick.wav" },          // climbing stops at the top
        { "C:\\Samples\\kick.wav", "/root/Set.ose", "C:/Samples/kick.wav" }, // a drive cannot resolve here
        { "\\Samples\\kick.wav", "/root/Set.ose", "/Samples/kick.wav" },     // a leading separator stands
        { "/abs/kick.wav", "/root/Set.ose", "/abs/kick.wav" },
        { "Drums\\kick.wav", "./Set.ose", "Drums/kick.wav" },                // relative instrument path: unchanged
        { "", "/root/Set.ose", "" },
    };
    // Each mismatch reports the name and the instrument, so the failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(resolveSamplePath(c.name, c.instrument), c.expected) << c.name << " in " << c.instrument;
}
