// The SFZ reader: note names, values with spaces, comments, the header scopes a
// region inherits from, #define and #include (relative, looped, nested too deep,
// past the size bound) and the messages it gives with file and line.

#include "engine/SfzFile.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string value(const SfzFile& file, const SfzFile::Region& region, const char* name)
{
    const auto* opcode = file.find(region, name);
    return opcode == nullptr ? "<none>" : opcode->value;
}

bool hasMessage(const SfzFile& file, const std::string& where, const std::string& text)
{
    for (const auto& m : file.messages())
        if (file.where(m.source, m.line) == where && m.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string allMessages(const SfzFile& file)
{
    std::string all;
    for (const auto& m : file.messages())
        all += file.where(m.source, m.line) + ": " + m.text + "\n";
    return all;
}

class SfzFileFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("kx17-sfz");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write(const char* name, const std::string& text)
    {
        const auto file = folder.getChildFile(name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }

    juce::File folder;
};
} // namespace

TEST(SfzFile, NoteNamesAndNumbers)
{
    const struct
    {
        const char* text;
        int note;
    } cases[] = {
        { "60", 60 }, { "0", 0 }, { "127", 127 }, { "128", -1 }, { "-1", -1 }, { "c4", 60 }, { "C4", 60 }, { "c#4", 61 },
        { "db4", 61 }, { "a3", 57 }, { "c-1", 0 }, { "cb-1", -1 }, { "g9", 127 }, { "g#9", -1 }, { "b#3", 60 },
        { "h4", -1 }, { "c", -1 }, { "c4x", -1 }, { "", -1 }, { " e2 ", 40 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SfzFile::noteNumber(c.text), c.note) << '"' << c.text << '"';
}

TEST(SfzFile, RegionsInheritFromTheNearestHeaderAndValuesKeepTheirSpaces)
{
    SfzFile file;
    file.parse("<global> volume=-6 pan=10\n"
               "<master> tune=5\n"
               "<group> lokey=c3 /* a comment\n"
               "spanning lines */ hikey=c5\n"
               "<region> sample=my piano C4.wav key=60 // a note\n"
               "<region>sample=second.wav<region> sample=dir\\third one.wav tune=7\n"
               "<master> ampeg_release=1\n"
               "<region> sample=fourth.wav\n",
               juce::File("/nowhere/test.sfz"));
    ASSERT_EQ(file.regions().size(), 4u) << allMessages(file);
    EXPECT_TRUE(file.messages().empty()) << allMessages(file);
    const auto& r = file.regions();
    EXPECT_EQ(value(file, r[0], "sample"), "my piano C4.wav");
    EXPECT_EQ(value(file, r[0], "key"), "60");
    EXPECT_EQ(value(file, r[0], "hikey"), "c5");    // the group's, across the comment
    EXPECT_EQ(value(file, r[0], "tune"), "5");      // the master's
    EXPECT_EQ(value(file, r[0], "volume"), "-6");   // the global's
    EXPECT_EQ(value(file, r[1], "sample"), "second.wav");
    EXPECT_EQ(value(file, r[2], "sample"), "dir\\third one.wav");
    EXPECT_EQ(value(file, r[2], "tune"), "7");      // its own before the master's
    // A new master ends the group: the last region keeps the global, not the group.
    EXPECT_EQ(value(file, r[3], "lokey"), "<none>");
    EXPECT_EQ(value(file, r[3], "ampeg_release"), "1");
    EXPECT_EQ(value(file, r[3], "pan"), "10");
}

TEST(SfzFile, WhatCannotBeReadIsAMessageWithItsLine)
{
    SfzFile file;
    file.parse("key=60\n"                         // 1: before any header
               "<region> junk sample=a.wav\n"    // 2: not a pair
               "<curve> v000=0\n"                // 3: unsupported header, its opcodes silent
               "<region sample=b.wav\n"          // 4: no closing >
               "<region> sample=$UNDEFINED.wav\n" // 5
               "#pragma whatever\n"              // 6
               "#define NAME 1\n"                // 7: no $
               "<region> sample=c.wav /* never closed\n",
               juce::File("/nowhere/bad.sfz"));
    const struct
    {
        const char* where;
        const char* text;
    } expected[] = {
        { "bad.sfz:1", "before any header" },         { "bad.sfz:2", "\"junk\" is not an opcode=value pair" },
        { "bad.sfz:3", "header <curve> is not supported" }, { "bad.sfz:4", "has no closing >" },
        { "bad.sfz:5", "\"$UNDEFINED\" is not defined" }, { "bad.sfz:6", "unknown directive" },
        { "bad.sfz:7", "#define needs a $name" },      { "bad.sfz:9", "never closed" },
    };
    for (const auto& e : expected)
        EXPECT_TRUE(hasMessage(file, e.where, e.text)) << e.where << " " << e.text << "\n" << allMessages(file);
    // What could be read is kept.
    ASSERT_EQ(file.regions().size(), 3u);
    EXPECT_EQ(value(file, file.regions()[0], "sample"), "a.wav");
    EXPECT_EQ(value(file, file.regions()[2], "sample"), "c.wav");
}

TEST_F(SfzFileFolder, IncludesAreFoundBesideTheIncludingFileAndDefinesReachThem)
{
    write("parts/keys.sfz", "<region> sample=$NAME.wav key=$KEY\n#include \"more/inner.sfz\"\n");
    write("parts/more/inner.sfz", "#define $KEY 62\n<region> sample=inner.wav key=$KEY\n");
    const auto main = write("main.sfz", "#define $NAME piano\n#define $KEY 61\n<group> volume=-3\n#include \"parts/keys.sfz\"\n"
                                        "<region> sample=last.wav key=$KEY\n");
    SfzFile file;
    ASSERT_TRUE(file.read(main).wasOk());
    EXPECT_TRUE(file.messages().empty()) << allMessages(file);
    ASSERT_EQ(file.regions().size(), 3u);
    const auto& r = file.regions();
    EXPECT_EQ(value(file, r[0], "sample"), "piano.wav");
    EXPECT_EQ(value(file, r[0], "key"), "61");
    EXPECT_EQ(value(file, r[0], "volume"), "-3");   // the including file's group goes on
    EXPECT_EQ(value(file, r[1], "key"), "62");
    EXPECT_EQ(value(file, r[2], "key"), "62");      // a define made in an include stays made
    const auto* inner = file.find(r[1], "sample");
    EXPECT_EQ(file.where(inner->source, inner->line), "parts/more/inner.sfz:2");
}

TEST_F(SfzFileFolder, IncludeLoopsDepthAndSizeAreBounded)
{
    // A loop through two files, a chain deeper than the limit, and a missing file.
    write("a.sfz", "<region> sample=a.wav\n#include \"b.sfz\"\n");
    write("b.sfz", "<region> sample=b.wav\n#include \"a.sfz\"\n");
    for (int n = 0; n < 30; ++n)
        write(("chain" + std::to_string(n) + ".sfz").c_str(),
              "<region> sample=c.wav\n#include \"chain" + std::to_string(n + 1) + ".sfz\"\n");
    const auto main = write("main.sfz", "#include \"a.sfz\"\n#include \"chain0.sfz\"\n#include \"gone.sfz\"\n");
    SfzFile file;
    ASSERT_TRUE(file.read(main).wasOk());
    EXPECT_TRUE(hasMessage(file, "b.sfz:2", "already being read (a loop")) << allMessages(file);
    EXPECT_TRUE(hasMessage(file, "main.sfz:3", "no such file")) << allMessages(file);
    const SfzFile::Limits limits;
    EXPECT_TRUE(hasMessage(file, "chain" + std::to_string(limits.includeDepth - 1) + ".sfz:2", "nests deeper than"))
        << allMessages(file);
    EXPECT_EQ(file.regions().size(), 2u + static_cast<std::size_t>(limits.includeDepth));

    // Text read in all counts against the bound, an include read twice twice over.
    SfzFile::Limits small;
    small.totalBytes = 250;
    write("big.sfz", std::string(150, ' ') + "<region> sample=big.wav\n");
    const auto twice = write("twice.sfz", "#include \"big.sfz\"\n#include \"big.sfz\"\n");
    SfzFile bounded(small);
    ASSERT_TRUE(bounded.read(twice).wasOk());
    EXPECT_EQ(bounded.regions().size(), 1u);
    EXPECT_TRUE(hasMessage(bounded, "twice.sfz:2", "past")) << allMessages(bounded);
    EXPECT_TRUE(bounded.read(write("huge.sfz", std::string(300, ' '))).failed());
}

// Names are UTF-8 where valid, else Latin-1 bytes: never an invalid sequence for
// the framework, which read past the end of one.
TEST(SfzFile, TextBecomesAFrameworkStringWhateverItsBytes)
{
    const juce::String e_acute = juce::String::charToString(static_cast<juce::juce_wchar>(0xe9));
    EXPECT_EQ(SfzFile::toString("caf\xc3\xa9.wav"), "caf" + e_acute + ".wav");
    EXPECT_EQ(SfzFile::toString("caf\xe9.wav"), "caf" + e_acute + ".wav");
    EXPECT_EQ(SfzFile::toString(std::string("a\0b", 3)), "a");
    EXPECT_EQ(SfzFile::toString("\xf0\x9f"), juce::String::charToString(0xf0) + juce::String::charToString(0x9f));
}
