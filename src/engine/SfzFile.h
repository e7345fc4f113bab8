#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An SFZ instrument as text: its headers with their opcodes, each with the file and
// line it came from, after comments, #define and #include have been dealt with.
// Nothing here opens a sample. What the reader cannot make sense of (a malformed
// line, an unknown header, an include that fails) becomes a message and is left
// out; only a main file that cannot be read fails.
class SfzFile
{
public:
    enum class Header { control, global, master, group, region, other };

    struct Opcode
    {
        std::string name;
        std::string value;
        int source = 0;         // index into sources()
        int line = 0;
    };

    struct Section
    {
        Header header = Header::other;
        std::string name;       // as written between < and >
        int source = 0;
        int line = 0;
        std::vector<Opcode> opcodes;
        // The last opcode of each name: a region looks up dozens of names in
        // sections that may hold thousands of opcodes.
        std::unordered_map<std::string, std::size_t> latest;
    };

    // A region and the sections it inherits from (-1 where there is none), nearest
    // first when looked up: region, group, master, global. Control opcodes
    // (default_path and the like) are not inherited by opcode name: see control.
    struct Region
    {
        int section = -1;
        int group = -1;
        int master = -1;
        int global = -1;
        int control = -1;
    };

    struct Message
    {
        int source = 0;
        int line = 0;
        std::string text;
    };

    struct Limits
    {
        int includeDepth = 16;                          // nested #include
        std::size_t totalBytes = std::size_t { 32 } << 20; // all text read, includes counted each time
        std::size_t opcodes = std::size_t { 1 } << 20;
        std::size_t sections = std::size_t { 1 } << 17;
        std::size_t defines = 4096;
        std::size_t messages = 10000;                   // then one line says how many more
    };

    SfzFile() = default;
    explicit SfzFile(Limits bounds) : limits(bounds) {}

    // Reads the file and what it includes. Fails only when the file itself cannot be read.
    juce::Result read(const juce::File& file);

    // Parses text as if it were the file `asFile` (includes are looked up beside it);
    // with includes off, each #include is a message.
    void parse(std::string_view text, const juce::File& asFile, bool includes = true);

    const std::vector<Section>& sections() const noexcept { return sectionList; }
    const std::vector<Region>& regions() const noexcept { return regionList; }
    const std::vector<Message>& messages() const noexcept { return messageList; }
    // The files read: the main file first.
    const std::vector<juce::File>& sources() const noexcept { return sourceList; }
    juce::File mainFile() const { return sourceList.empty() ? juce::File() : sourceList.front(); }

    // The opcode in effect for a region: its own, else its group's, master's or global's
    // (the last one written wins within a section). Aliases are not resolved here.
    const Opcode* find(const Region& region, std::string_view name) const;
    // The opcode of a section (the last one of that name), or null.
    const Opcode* findIn(int section, std::string_view name) const;

    // "file.sfz:12" for messages; the file name only, relative to the main file's folder.
    std::string where(int source, int line) const;

    // Text of the file as a framework string: UTF-8 where it is valid UTF-8, else
    // each byte taken as Latin-1 (as older editors wrote names), never an invalid
    // sequence, which the framework would read past.
    static juce::String toString(const std::string& text);

    // A MIDI note number from a number or a note name (c4 = 60, c#4 = 61, db4 = 61,
    // c-1 = 0); -1 when the text is neither or the note lies outside 0..127.
    static int noteNumber(std::string_view text);

private:
    struct Define
    {
        std::string name;       // with its $
        std::string value;
    };

    void parseText(std::string_view text, int source, int depth, bool includes);
    void parseLine(std::string_view line, int source, int lineNumber, int depth, bool includes);
    void include(std::string_view argument, int source, int lineNumber, int depth);
    void startSection(std::string_view name, int source, int lineNumber);
    void addOpcode(std::string name, std::string value, int source, int lineNumber);
    std::string substitute(std::string_view text, int source, int lineNumber);
    void note(int source, int line, std::string text);
    void closeMessages();
    int addSource(const juce::File& file);

    Limits limits;
    std::vector<Section> sectionList;
    std::vector<Region> regionList;
    std::vector<Message> messageList;
    std::vector<juce::File> sourceList;
    std::vector<Define> defines;
    std::vector<juce::File> includeStack;
    std::size_t bytesRead = 0;
    std::size_t opcodeCount = 0;
    bool inBlockComment = false;
    bool sectionLimitNoted = false;
    bool opcodeLimitNoted = false;
    bool sizeLimitNoted = false;
    std::size_t messagesLeftOut = 0;
    // The section opcodes go to (-1: none yet, or an ignored header) and the scope.
    int current = -1;
    int currentControl = -1, currentGlobal = -1, currentMaster = -1, currentGroup = -1;
};
