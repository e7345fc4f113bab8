#include "import/InstrumentAddress.h"

namespace kx17
{
namespace
{
constexpr int maximumNumberDigits = 5;

bool isNumber(const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= maximumNumberDigits && text.containsOnly("0123456789");
}
} // namespace

InstrumentAddress InstrumentAddress::parse(const juce::String& text)
{
    // Only a SoundFont's path may carry a preset: any other "#" is part of a file name.
    const int hash = text.lastIndexOfChar('#');
    if (hash > 0)
    {
        const auto path = text.substring(0, hash);
        const auto numbers = text.substring(hash + 1);
        const auto bankText = numbers.upToFirstOccurrenceOf(":", false, false);
        const auto programText = numbers.fromFirstOccurrenceOf(":", false, false);
        if (juce::File::isAbsolutePath(path) && juce::File(path).hasFileExtension("sf2") && numbers.contains(":")
            && isNumber(bankText) && isNumber(programText))
            return preset(juce::File(path), bankText.getIntValue(), programText.getIntValue());
    }
    InstrumentAddress address;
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
