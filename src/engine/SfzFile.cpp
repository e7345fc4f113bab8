/*
 * Reads SFZ text into sections, regions and messages in one pass. read checks the file's size and
 * loads it. parse registers the text as a source, pushes it on the include stack and hands it to
 * parseText, which cuts it into lines for parseLine. parseLine strips comments, handles #define
 * and #include (calling parseText again for each included file), and passes headers to
 * startSection and opcode pairs to addOpcode. startSection keeps the current control, global,
 * master and group indices, and each region header records them so that find can look an opcode up
 * from the region outward. bytesRead, the limit flags and the message count are shared by the main
 * file and all its includes.
 */
#include "engine/SfzFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace
{
constexpr int semitonesPerOctave = 12;
constexpr int highestNote = 127;

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
bool isNameChar(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string_view trim(std::string_view s) noexcept
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Where an opcode's value ends: at a header, or at the blank before the next
// "name=" (so that sample names may hold spaces).
std::size_t valueEnd(std::string_view line, std::size_t from) noexcept
{
    // Example: in "sample=my piano.wav lokey=60" the value stops at the blank before "lokey=",
    // giving "my piano.wav". A blank followed by anything other than name= or '<' stays inside the
    // value.
    for (std::size_t i = from; i < line.size(); ++i)
    {
        if (line[i] == '<')
            return i;
        if (!isSpace(line[i]))
            continue;
        std::size_t j = i;
        while (j < line.size() && isSpace(line[j]))
            ++j;
        std::size_t k = j;
        while (k < line.size() && isNameChar(line[k]))
            ++k;
        if (k > j && k < line.size() && line[k] == '=')
            return i;
        if (j < line.size() && line[j] == '<')
            return i;
        // Jumps over the run of blanks just examined; the loop's ++i lands on j, the first
        // character that is not a blank.
        i = j - 1;
    }
    return line.size();
}

std::string shown(std::string_view text)
{
    // Messages quote at most 40 characters of the offending text, followed by "...".
    constexpr std::size_t longest = 40;
    return text.size() <= longest ? std::string(text) : std::string(text.substr(0, longest)) + "...";
}
} // namespace

juce::Result SfzFile::read(const juce::File& file)
{
    const auto size = file.getSize();
    if (!file.existsAsFile())
        return juce::Result::fail("no such file");
    // A file is refused by its size before anything is loaded; shifting right by 20 prints the
    // limit in MiB (32 by default).
    if (size < 0 || static_cast<uint64_t>(size) > limits.totalBytes)
        return juce::Result::fail("larger than " + juce::String(limits.totalBytes >> 20) + " MiB, which no SFZ file needs");
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return juce::Result::fail("cannot be read");
    parse(std::string_view(static_cast<const char*>(data.getData()), data.getSize()), file, true);
    return juce::Result::ok();
}

void SfzFile::parse(std::string_view text, const juce::File& asFile, bool includes)
{
    // The source is registered before parsing so that every opcode and message from this text
    // carries its index; for read this is index 0, the main file.
    const int source = addSource(asFile);
    bytesRead += text.size();
    // The file stays on the stack while it is parsed, so its includes resolve beside it and a file
    // that includes it again is caught as a loop.
    includeStack.push_back(asFile);
    parseText(text, source, 0, includes);
    includeStack.pop_back();
    // Runs once the whole include tree is read, so the summary counts every message dropped from
    // any file.
    closeMessages();
}

int SfzFile::addSource(const juce::File& file)
{
    sourceList.push_back(file);
    return static_cast<int>(sourceList.size()) - 1;
}

void SfzFile::note(int source, int line, std::string text)
{
    // Messages past limits.messages are only counted; closeMessages turns the count into a single
    // line.
    if (messageList.size() < limits.messages)
        messageList.push_back({ source, line, std::move(text) });
    else
        ++messagesLeftOut;
}

void SfzFile::closeMessages()
{
    if (messagesLeftOut > 0)
        messageList.push_back({ 0, 0, std::to_string(messagesLeftOut) + " more problems not listed" });
    messagesLeftOut = 0;
}

std::string SfzFile::where(int source, int line) const
{
    // An unknown source index prints as "?:line" instead of indexing past the list.
    if (source < 0 || static_cast<std::size_t>(source) >= sourceList.size())
        return "?:" + std::to_string(line);
    const auto& file = sourceList[static_cast<std::size_t>(source)];
    const auto base = mainFile().getParentDirectory();
    // Files under the main file's folder print relative, for example "inc/keys.sfzh:3"; any other
    // file prints with its full path.
    const auto name = file.isAChildOf(base) ? file.getRelativePathFrom(base) : file.getFullPathName();
    return name.toStdString() + ":" + std::to_string(line);
}

void SfzFile::parseText(std::string_view text, int source, int depth, bool includes)
{
    // A block comment never reaches into another file.
    inBlockComment = false;
    int lineNumber = 0;
    std::size_t start = 0;
    // Text ending in a newline yields one last, empty line, which parseLine drops. lineNumber is
    // left at the final line for the unclosed-comment message.
    while (start <= text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        parseLine(text.substr(start, end - start), source, lineNumber, depth, includes);
        start = end + 1;
    }
    if (inBlockComment)
        note(source, lineNumber, "comment opened with /* is never closed");
    inBlockComment = false;
}

void SfzFile::parseLine(std::string_view raw, int source, int lineNumber, int depth, bool includes)
{
    // Comments out first: // to the end of the line, /* */ across lines.
    std::string line;
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (inBlockComment)
        {
            if (raw.compare(i, 2, "*/") == 0)
            {
                inBlockComment = false;
                ++i;
                line += ' ';
            }
            continue;
        }
        if (raw.compare(i, 2, "//") == 0)
            break;
        if (raw.compare(i, 2, "/*") == 0)
        {
            inBlockComment = true;
            ++i;
            continue;
        }
        line += raw[i];
    }

    std::string_view rest = trim(line);
    if (rest.empty())
        return;
    if (rest.front() == '#')
    {
        // The keyword must be followed by a blank or the end of the line, so "#defineX" falls
        // through as an unknown directive.
        if (rest.substr(0, 7) == "#define" && (rest.size() == 7 || isSpace(rest[7])))
        {
            const auto body = trim(rest.substr(7));
            std::size_t n = 0;
            while (n < body.size() && !isSpace(body[n]))
                ++n;
            const auto name = body.substr(0, n);
            const auto value = trim(body.substr(n));
            // Example: "#define $vel 100" gives the name "$vel" and the value "100". "#define vel
            // 100" and "#define $ 1" are refused. The value is stored as written, without
            // substitution.
            const bool named = name.size() > 1 && name.front() == '$'
                               && std::all_of(name.begin() + 1, name.end(), isNameChar);
            if (!named)
                return note(source, lineNumber, "#define needs a $name and a value (ignored)");
            auto known = std::find_if(defines.begin(), defines.end(), [&](const Define& d) { return d.name == name; });
            // A repeated name replaces its value; only new names count against limits.defines.
            if (known != defines.end())
                known->value = std::string(value);
            else if (defines.size() >= limits.defines)
                note(source, lineNumber, "more than " + std::to_string(limits.defines) + " #define names (ignored)");
            else
                defines.push_back({ std::string(name), std::string(value) });
            return;
        }
        // The quote may follow the keyword directly, as in #include"a.sfzh".
        if (rest.substr(0, 8) == "#include" && (rest.size() == 8 || isSpace(rest[8]) || rest[8] == '"'))
        {
            if (!includes)
                return note(source, lineNumber, "#include is not followed here (ignored)");
            // The argument is substituted first, so a $name can supply the file name.
            return include(substitute(trim(rest.substr(8)), source, lineNumber), source, lineNumber, depth);
        }
        return note(source, lineNumber, "unknown directive \"" + shown(rest) + "\" (ignored)");
    }

    // Substitution covers the whole line, headers included. When the size limit is hit, substitute
    // returns an empty string and the loop below has nothing to parse.
    const std::string text = substitute(rest, source, lineNumber);
    std::string_view s(text);
    std::size_t i = 0;
    while (i < s.size())
    {
        if (isSpace(s[i]))
        {
            ++i;
            continue;
        }
        if (s[i] == '<')
        {
            // A header runs to the first '>' and its name is trimmed, so "< region >" is a region.
            const std::size_t close = s.find('>', i);
            if (close == std::string_view::npos)
            {
                note(source, lineNumber, "header \"" + shown(s.substr(i)) + "\" has no closing > (rest of the line ignored)");
                return;
            }
            startSection(trim(s.substr(i + 1, close - i - 1)), source, lineNumber);
            i = close + 1;
            continue;
        }
        std::size_t n = i;
        while (n < s.size() && isNameChar(s[n]))
            ++n;
        // A token that is not name= is reported and skipped up to the next blank or the '<' of a
        // header.
        if (n == i || n >= s.size() || s[n] != '=')
        {
            std::size_t skip = i;
            while (skip < s.size() && !isSpace(s[skip]) && (skip == i || s[skip] != '<'))
                ++skip;
            note(source, lineNumber, "\"" + shown(s.substr(i, skip - i)) + "\" is not an opcode=value pair (ignored)");
            i = skip;
            continue;
        }
        // The value runs from after '=' to valueEnd and is trimmed; "lokey=" is kept with an empty
        // value.
        const std::size_t end = valueEnd(s, n + 1);
        addOpcode(std::string(s.substr(i, n - i)), std::string(trim(s.substr(n + 1, end - n - 1))), source, lineNumber);
        i = end;
    }
}

std::string SfzFile::substitute(std::string_view text, int source, int lineNumber)
{
    // Lines without '$' are returned unchanged, which skips the copy and the size accounting.
    if (text.find('$') == std::string_view::npos)
        return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();)
    {
        if (text[i] != '$')
        {
            out += text[i++];
            continue;
        }
        // The name is '$' plus the longest run of name characters, so "$vel2" is looked up whole,
        // not as "$vel" followed by "2".
        std::size_t n = i + 1;
        while (n < text.size() && isNameChar(text[n]))
            ++n;
        const auto name = text.substr(i, n - i);
        auto known = std::find_if(defines.begin(), defines.end(), [&](const Define& d) { return d.name == name; });
        if (known != defines.end())
            out += known->value;
        else
        {
            // A lone '$', as in "a$.wav", is copied without a message.
            if (name.size() > 1)
                note(source, lineNumber, "\"" + std::string(name) + "\" is not defined (left as it is)");
            out += name;
        }
        // A value is not substituted again; what substitution adds counts as text read.
        i = n;
        // The output may exceed the input only by the budget totalBytes still leaves. Example:
        // with 32 MiB allowed and 31 MiB already read, one line can grow by about 1 MiB.
        if (out.size() > text.size() + (limits.totalBytes - std::min(bytesRead, limits.totalBytes)))
        {
            if (!sizeLimitNoted)
                note(source, lineNumber, "#define values take the text past " + std::to_string(limits.totalBytes >> 20)
                                             + " MiB (lines that grow it further are ignored)");
            sizeLimitNoted = true;
            // The line is then dropped whole; only the first such line is noted.
            return {};
        }
    }
    // Only the growth is added, since the line's own bytes were counted when its file was read.
    bytesRead += out.size() > text.size() ? out.size() - text.size() : 0;
    return out;
}

void SfzFile::include(std::string_view argument, int source, int lineNumber, int depth)
{
    std::string_view name = trim(argument);
    // The argument needs an opening quote and a closing one; anything after the closing quote is
    // ignored.
    if (name.size() < 2 || name.front() != '"' || name.find('"', 1) == std::string_view::npos)
        return note(source, lineNumber, "#include needs a file name in double quotes (ignored)");
    name = name.substr(1, name.find('"', 1) - 1);
    std::string path(name);
    // Backslashes become '/' so that Windows-style include paths resolve on this system.
    std::replace(path.begin(), path.end(), '\\', '/');
    // The path is relative to the folder of the file now being read (the top of includeStack), not
    // to the main file.
    const juce::File file = includeStack.back().getParentDirectory().getChildFile(toString(path));
    const std::string shownName = "\"" + std::string(name) + "\"";

    // The main file is depth 0; with includeDepth 16, a file at depth 16 is read but anything it
    // includes is skipped.
    if (depth + 1 > limits.includeDepth)
        return note(source, lineNumber, "#include " + shownName + " nests deeper than " + std::to_string(limits.includeDepth)
                                            + " files (skipped)");
    // The stack holds only the chain now being read. A file included twice side by side is read
    // twice; only a file that is reached again through its own chain is refused.
    if (std::find(includeStack.begin(), includeStack.end(), file) != includeStack.end())
        return note(source, lineNumber, "#include " + shownName + " includes a file that is already being read (a loop; skipped)");
    if (!file.existsAsFile())
        return note(source, lineNumber, "#include " + shownName + ": no such file (skipped)");
    const auto size = file.getSize();
    // Includes count each time they are read, so this file's size is added to what was read so
    // far; the limit is noted only once.
    if (size < 0 || bytesRead + static_cast<uint64_t>(size) > limits.totalBytes)
    {
        if (!sizeLimitNoted)
            note(source, lineNumber, "#include " + shownName + " takes the text read past " + std::to_string(limits.totalBytes >> 20)
                                         + " MiB (skipped, with every further include)");
        sizeLimitNoted = true;
        return;
    }
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return note(source, lineNumber, "#include " + shownName + " cannot be read (skipped)");
    bytesRead += data.getSize();
    // Each read gets a new source index, even for a file read before.
    const int included = addSource(file);
    includeStack.push_back(file);
    parseText(std::string_view(static_cast<const char*>(data.getData()), data.getSize()), included, depth + 1, true);
    includeStack.pop_back();
    // The including file's comment state was its own: a /* in the included file ended with it.
}

void SfzFile::startSection(std::string_view name, int source, int lineNumber)
{
    // Header names compare exactly, case included, so "<Region>" counts as other.
    Header header = Header::other;
    if (name == "control")
        header = Header::control;
    else if (name == "global")
        header = Header::global;
    else if (name == "master")
        header = Header::master;
    else if (name == "group")
        header = Header::group;
    else if (name == "region")
        header = Header::region;

    // Once the limit is reached, every later header, supported or not, gets current -2, so its
    // opcodes are dropped without a message.
    if (sectionList.size() >= limits.sections)
    {
        if (!sectionLimitNoted)
            note(source, lineNumber, "more than " + std::to_string(limits.sections) + " headers (the rest ignored)");
        sectionLimitNoted = true;
        // -2 marks an ignored header whose opcodes addOpcode drops silently; -1 (no header yet)
        // makes it report each one.
        current = -2;
        return;
    }
    if (header == Header::other)
    {
        note(source, lineNumber, "header <" + shown(name) + "> is not supported (it and its opcodes ignored)");
        current = -2;
        return;
    }
    sectionList.push_back({ header, std::string(name), source, lineNumber, {}, {} });
    current = static_cast<int>(sectionList.size()) - 1;
    switch (header)
    {
        // Scope rules: a global clears master and group, a master clears group, a group replaces
        // only the group, and a control changes only the control.
        case Header::control: currentControl = current; break;
        case Header::global:
            currentGlobal = current;
            currentMaster = currentGroup = -1;
            break;
        case Header::master:
            currentMaster = current;
            currentGroup = -1;
            break;
        case Header::group: currentGroup = current; break;
        // A region captures the indices as they stand at its header. Example: in "<group> <region>
        // <master> <region>" the second region has the master but no group.
        case Header::region: regionList.push_back({ current, currentGroup, currentMaster, currentGlobal, currentControl }); break;
        case Header::other: break;
    }
}

void SfzFile::addOpcode(std::string name, std::string value, int source, int lineNumber)
{
    if (current == -2)
        return; // under a header already reported
    if (current < 0)
        return note(source, lineNumber, "opcode \"" + shown(name) + "\" before any header (ignored)");
    // opcodeCount spans every file read; the limit is noted once.
    if (opcodeCount >= limits.opcodes)
    {
        if (!opcodeLimitNoted)
            note(source, lineNumber, "more than " + std::to_string(limits.opcodes) + " opcodes (the rest ignored)");
        opcodeLimitNoted = true;
        return;
    }
    ++opcodeCount;
    auto& section = sectionList[static_cast<std::size_t>(current)];
    // The name points at the index this opcode is about to take, so a later opcode of the same
    // name overrides it in findIn while the earlier ones stay in opcodes.
    section.latest[name] = section.opcodes.size();
    section.opcodes.push_back({ std::move(name), std::move(value), source, lineNumber });
}

const SfzFile::Opcode* SfzFile::findIn(int section, std::string_view name) const
{
    // A region's missing scope (-1) returns null here, which lets find move on to the next
    // section.
    if (section < 0 || static_cast<std::size_t>(section) >= sectionList.size())
        return nullptr;
    const auto& s = sectionList[static_cast<std::size_t>(section)];
    const auto found = s.latest.find(std::string(name));
    return found == s.latest.end() ? nullptr : &s.opcodes[found->second];
}

const SfzFile::Opcode* SfzFile::find(const Region& region, std::string_view name) const
{
    // The control index is left out: control opcodes are read only through findIn.
    for (const int section : { region.section, region.group, region.master, region.global })
        if (const auto* found = findIn(section, name))
            return found;
    return nullptr;
}

juce::String SfzFile::toString(const std::string& text)
{
    // Framework strings take int lengths, hence the clamp at INT32_MAX.
    const auto size = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
    // Up to the first zero byte, as the framework would read it.
    const auto length = static_cast<int>(std::find(text.begin(), text.begin() + size, '\0') - text.begin());
    if (juce::CharPointer_UTF8::isValidString(text.data(), length))
        return juce::String::fromUTF8(text.data(), length);
    juce::String latin;
    // Reserves two bytes per character, enough for the UTF-8 form of any code point up to 255.
    latin.preallocateBytes(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i)
        latin += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(text[static_cast<std::size_t>(i)])));
    return latin;
}

int SfzFile::noteNumber(std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return -1;
    int value = -1;
    // A leading digit means a plain number, which must be whole and within 0..127, so "60.5" and
    // "128" give -1. A sign is not a digit, so "+60" and "-1" fall to the letter branch and fail
    // there.
    if (std::isdigit(static_cast<unsigned char>(text.front())) != 0)
    {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return -1;
        return value >= 0 && value <= highestNote ? value : -1;
    }
    // Semitones above C for each letter, indexed from 'a'.
    static constexpr int letterSemitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    if (letter < 'a' || letter > 'g')
        return -1;
    int semitone = letterSemitones[letter - 'a'];
    std::size_t i = 1;
    // A single '#' or 'b' after the letter raises or lowers the note by one semitone.
    if (i < text.size() && text[i] == '#')
        ++semitone, ++i;
    else if (i < text.size() && text[i] == 'b')
        --semitone, ++i;
    int octave = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), octave);
    // An octave is required and must lie within -1..9.
    if (i == text.size() || error != std::errc() || end != text.data() + text.size() || octave < -1 || octave > 9)
        return -1;
    // Example: "db4" gives semitone 2 - 1 = 1 and (4 + 1) * 12 + 1 = 61. "g#9" gives 128 and
    // "cb-1" gives -1, and both return -1.
    value = (octave + 1) * semitonesPerOctave + semitone;
    return value >= 0 && value <= highestNote ? value : -1;
}
