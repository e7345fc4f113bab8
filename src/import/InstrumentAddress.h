#pragma once

#include <juce_core/juce_core.h>

namespace kx17
{
// What the library, a program and a saved project name as one instrument: an
// instrument file, an SFZ file, or one preset of a SoundFont. Its text is the file's
// full path, with "#BANK:PROGRAM" after the path of a SoundFont preset; a SoundFont
// named without a preset plays its first one. That text is what a state chunk has
// always held for an instrument file, so older projects read as they did.
struct InstrumentAddress
{
    enum class Kind
    {
        instrument,     // ".ose", or anything that is not one of the others
        sfz,
        soundFont
    };

    juce::File file;
    int bank = -1;          // a SoundFont preset; -1 for the first preset, or for other kinds
    int program = -1;

    static InstrumentAddress parse(const juce::String& text);
    static InstrumentAddress preset(const juce::File& soundFont, int bank, int program);

    juce::String toString() const;
    Kind kind() const;
    // SFZ files and SoundFonts are imported before they load.
    bool needsImport() const { return kind() != Kind::instrument; }
    bool namesPreset() const { return bank >= 0 && program >= 0; }

    // "BANK:PROGRAM", as commands take a preset: each a whole number of at most five digits.
    static bool parsePreset(const juce::String& text, int& bank, int& program);

    // Whether the library and the choosers offer a file of this name.
    static bool isImportable(const juce::File& file);
    // The chooser's pattern and the library's: every kind the player opens.
    static constexpr const char* filePatterns = "*.ose;*.sfz;*.sf2";
};
} // namespace kx17
