/*
 * Turns an address's text into an InstrumentAddress and back. parse splits off a "#BANK:PROGRAM"
 * suffix only when what comes before it is an absolute path to an .sf2 file, and toString writes
 * that suffix only when a preset is named. kind goes by the file extension alone.
 */
#include "import/InstrumentAddress.h"

namespace kx17
{
namespace
{
constexpr int maximumNumberDigits = 5;

bool isNumber(const juce::String& text)
{
    // Five digits cap a value at 99999, so getIntValue cannot overflow; an empty part, a sign or a
    // space fails.
    return text.isNotEmpty() && text.length() <= maximumNumberDigits && text.containsOnly("0123456789");
}
} // namespace

bool InstrumentAddress::parsePreset(const juce::String& text, int& bank, int& program)
{
    const auto bankText = text.upToFirstOccurrenceOf(":", false, false);
    const auto programText = text.fromFirstOccurrenceOf(":", false, false);
    // "12:3" gives bank 12 and program 3; "12:3:4" fails, because the program text "3:4" holds a
    // colon.
    if (!text.contains(":") || !isNumber(bankText) || !isNumber(programText))
        return false;
    bank = bankText.getIntValue();
    program = programText.getIntValue();
    return true;
}

InstrumentAddress InstrumentAddress::parse(const juce::String& text)
{
    // Only a SoundFont's path may carry a preset: any other "#" is part of a file name.
    const int hash = text.lastIndexOfChar('#');
    // "/a/b.sf2#0:5" becomes preset 0:5 of /a/b.sf2, while "/a/c#1.sfz" falls through and is kept
    // whole as the file's path.
    if (hash > 0)
    {
        const auto path = text.substring(0, hash);
        int bank = -1, program = -1;
        if (juce::File::isAbsolutePath(path) && juce::File(path).hasFileExtension("sf2") && parsePreset(text.substring(hash + 1), bank, program))
            return preset(juce::File(path), bank, program);
    }
    InstrumentAddress address;
    // Relative text yields File(), so the address names no file at all.
    address.file = juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File();
    return address;
}

InstrumentAddress InstrumentAddress::preset(const juce::File& soundFont, int bank, int program)
{
    InstrumentAddress address;
    address.file = soundFont;
    address.bank = bank;
    address.program = program;
    return address;
}

juce::String InstrumentAddress::toString() const
{
    if (kind() == Kind::soundFont && namesPreset())
        return file.getFullPathName() + "#" + juce::String(bank) + ":" + juce::String(program);
    return file.getFullPathName();
}

InstrumentAddress::Kind InstrumentAddress::kind() const
{
    if (file.hasFileExtension("sfz"))
        return Kind::sfz;
    if (file.hasFileExtension("sf2"))
        return Kind::soundFont;
    return Kind::instrument;
}

bool InstrumentAddress::isImportable(const juce::File& file)
{
    return file.hasFileExtension("sfz") || file.hasFileExtension("sf2");
}
} // namespace kx17
