// kx17 import: writes an instrument that plays an SFZ file or one preset of a
// SoundFont 2 file.

#include "CommandLine.h"
#include "Commands.h"
#include "import/InstrumentAddress.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "import/SfzInstrumentBuilder.h"
#include "import/SoundFontInstrumentBuilder.h"

#include "engine/SfzFile.h"
#include "engine/SoundFontFile.h"
#include "engine/SoundFontMapping.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kx17
{
namespace
{
// Printed whole by command.parse on -h or --help.
constexpr const char* helpText =
    "Usage: kx17 import FILE.sfz -o OUT.ose [--embed]\n"
    "       kx17 import FILE.sf2 -o OUT.ose [--preset BANK:PROGRAM] [--embed]\n"
    "\n"
    "Writes an instrument that plays an SFZ file, or one preset of a SoundFont 2\n"
    "file: the preset given, or the first by bank and program.\n"
    "\n"
    "SFZ: WAVE samples the player reads are named where they are; FLAC, Ogg Vorbis\n"
    "and other samples are decoded into WAVE files in the folder \"OUT Samples\"\n"
    "beside OUT.ose. Prints what was mapped and each opcode, value or feature that\n"
    "could not be, with its file and line.\n"
    "\n"
    "SoundFont 2: the samples go out as WAVE files in \"OUT Samples\". Prints every\n"
    "preset of the file, what was mapped, and each generator, modulator or feature\n"
    "that could not be mapped, with the zones it concerns.\n"
    "\n"
    "With --embed the sample data goes inside the instrument file instead.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE         the instrument file to write (required)\n"
    "  --preset BANK:PROGRAM     the SoundFont preset to import, for example 128:0\n"
    "  --embed                   store the sample data inside the instrument file\n"
    "  -h, --help                show this help and exit\n"
    "\n"
    "Exit status: 0 written, 1 the file could not be read or written or nothing\n"
    "playable remains, 2 a usage error.\n";

// "import" prefixes every failure line, and the usage text follows each usage error.
constexpr CommandInterface command { "import", "FILE.sfz|FILE.sf2 -o OUT.ose [--preset BANK:PROGRAM] [--embed]", helpText };

// Reports go to standard output; failures go to standard error through command.fail.
void say(const juce::String& line) { std::printf("%s\n", line.toRawUTF8()); }

// A heading and its lines, indented; nothing at all when there are no lines.
void sayList(const juce::String& heading, const std::vector<std::string>& lines)
{
    if (!lines.empty())
        say(heading);
    for (const auto& line : lines)
        say("  " + SfzFile::toString(line));
}

// Writes what a build made, once what it could not map has been said.
std::optional<int> writeBuilt(const juce::Result& built, const InstrumentDescription& description, const juce::File& output)
{
    // This is called after the report lists are printed, so a failed build still shows what could
    // not be mapped before its failure line. Status 1 comes back on failure; nullopt means the
    // file was written.
    if (built.failed())
        return command.fail(1, built.getErrorMessage());
    // The instrument is written only when the build succeeded.
    if (auto done = InstrumentWriter::write(description, output); done.failed())
        return command.fail(1, done.getErrorMessage());
    return std::nullopt;
}

// Samples the player cannot read as they are go to "OUT Samples", or to a scratch
// folder that an embedded instrument is built from and that is removed afterwards.
struct SampleFolder
{
    juce::File folder;
    bool scratch = false;

    // With --embed, the folder is a new, unused child of the temporary directory. Otherwise it
    // sits beside the output, so "/x/Piano.ose" gets "/x/Piano Samples".
    SampleFolder(const juce::File& output, bool embed)
        : folder(embed ? juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("kx17-import", "")
                       : output.getParentDirectory().getChildFile(output.getFileNameWithoutExtension() + " Samples")),
          scratch(embed)
    {
    }
    // Only the scratch folder is removed, on every return after construction, failures included.
    // "OUT Samples" stays.
    ~SampleFolder()
    {
        if (scratch)
            folder.deleteRecursively();
    }
};

int importSfz(const juce::File& source, const juce::File& output, bool embed)
{
    // samples is declared first so it outlives the write; an embedded instrument is built from its
    // scratch files before they are removed.
    const SampleFolder samples(output, embed);
    InstrumentDescription description;
    description.embedded = embed;
    SfzInstrumentBuilder::Report report;
    const auto built = SfzInstrumentBuilder::build(source, samples.folder, description, report);
    sayList("Problems in the text (left out):", report.fileProblems);
    sayList("Not mapped:", report.notMapped);
    if (const auto failed = writeBuilt(built, description, output))
        return *failed;

    // The samples folder is named only when not embedding and at least one sample was decoded.
    say("Wrote " + output.getFullPathName() + ": " + juce::String(report.regions) + " regions as "
        + juce::String(report.zones) + " zones in " + juce::String(report.groups) + " groups, "
        + juce::String(report.samplesReferenced) + " WAVE samples "
        + (embed ? juce::String("embedded") : juce::String("named where they are")) + ", "
        + juce::String(report.samplesConverted) + " decoded to WAVE"
        + (embed || report.samplesConverted == 0 ? juce::String() : " in " + samples.folder.getFullPathName()));
    say("Mapped: keys and velocities (numbers and note names), root key, key tracking, tuning and transposition, "
        "volume, pan, velocity tracking, the amplitude envelope, offset and end, loops, release triggers with rt_decay, "
        "key switches, round robin, random choice, choke groups, output pairs.");
    sayList("Not expressible in an instrument:", SfzMapping::modelLimits());
    return 0;
}

} // namespace

int runImport(const Arguments& arguments)
{
    // --output and --preset take values; --embed is a flag.
    static constexpr Option known[] { { "--output", "-o", true }, { "--preset", {}, true }, { "--embed" } };
    CommandLine line;
    // ended holds 0 after help or 2 after a parse error.
    if (const auto ended = command.parse(arguments, known, line))
        return *ended;
    if (line.positional().size() > 1)
        return command.usageError("more than one file given");
    const juce::String sourcePath = line.argument(0), outputPath = line.text("--output"), presetText = line.text("--preset");
    const bool embed = line.has("--embed");
    if (sourcePath.isEmpty() || outputPath.isEmpty())
        return command.usageError(sourcePath.isEmpty() ? "no file given" : "no output file given (-o OUT.ose)");
    // bank and program stay -1 unless --preset was given and parsed.
    int bank = -1, program = -1;
    if (presetText.isNotEmpty() && !InstrumentAddress::parsePreset(presetText, bank, program))
        return command.usageError("--preset takes BANK:PROGRAM, for example 0:19 (not \"" + presetText + "\")");

    // getChildFile keeps absolute paths and resolves relative ones against the working directory.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto source = cwd.getChildFile(sourcePath);
    const auto output = cwd.getChildFile(outputPath);
    // This check comes before the existence check, so it gives status 2 even for a missing file.
    if (source.hasFileExtension("sfz") && presetText.isNotEmpty())
        return command.usageError("--preset is for SoundFont files; an SFZ file is one instrument");
    if (!source.existsAsFile())
        return command.fail(1, source.getFullPathName() + ": no such file");
    // The output's folder is checked here, not created.
    if (!output.getParentDirectory().isDirectory())
        return command.fail(1, output.getFullPathName() + ": its folder does not exist");
    // Any source without the .sfz extension is read as a SoundFont.
    if (source.hasFileExtension("sfz"))
        return importSfz(source, output, embed);

    SoundFontFile file;
    if (auto read = file.read(source); read.failed())
        return command.fail(1, source.getFullPathName() + ": " + read.getErrorMessage());

    // The minor version is padded to two digits: 2 and 1 print as "2.01".
    say("SoundFont \"" + juce::String(file.name()) + "\", version " + juce::String(file.versionMajor()) + "."
        + juce::String(file.versionMinor()).paddedLeft('0', 2) + ", " + juce::String(file.presets().size()) + " presets:");
    for (const auto* preset : file.presetsInOrder())
        say("  " + SoundFontInstrumentBuilder::presetLabel(preset->bank, preset->program, preset->name));
    for (const auto& warning : file.warnings())
        say("File problem: " + juce::String(warning));

    // A negative index means no matching preset.
    const int index = presetText.isNotEmpty() ? SoundFontMapping::findPreset(file, bank, program)
                                              : SoundFontMapping::firstPreset(file);
    if (index < 0)
        return command.fail(1, source.getFullPathName() + ": no preset " + (presetText.isNotEmpty() ? presetText : juce::String()));

    // No samples folder is set up until a preset has been found.
    const SampleFolder samples(output, embed);
    InstrumentDescription description;
    description.embedded = embed;
    SoundFontInstrumentBuilder::Report report;
    const auto built = SoundFontInstrumentBuilder::build(file, index, samples.folder, description, report);
    const auto label = SoundFontInstrumentBuilder::presetLabel(report.bank, report.program, report.presetName);
    sayList("Not mapped in preset " + label + ":", report.notMapped);
    if (const auto failed = writeBuilt(built, description, output))
        return *failed;

    // The bit depth shown is 24 when the file has low bytes, otherwise 16.
    say("Wrote " + output.getFullPathName() + ": preset " + label + " as one group of "
        + juce::String(report.zones) + " zones (" + juce::String(report.stereoZones) + " stereo) over "
        + juce::String(report.samplesWritten) + " " + (file.hasLowBytes() ? "24" : "16") + "-bit samples, "
        + (embed ? juce::String("embedded") : "in " + samples.folder.getFullPathName()));
    say("Mapped: key and velocity ranges, root key, tuning, sample and loop offsets, loop modes, attenuation, pan, "
        "volume envelope, exclusive classes as choke groups, stereo pairs.");
    sayList("Not expressible in an instrument:", SoundFontMapping::modelLimits());
    return 0;
}
} // namespace kx17
