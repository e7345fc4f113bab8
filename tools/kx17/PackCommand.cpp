// kx17 pack: writes an instrument file from a JSON description.

#include "CommandLine.h"
#include "Commands.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"

#include <cstdio>

namespace kx17
{
namespace
{
// A description is a few kilobytes; anything near this is not one.
constexpr juce::int64 descriptionLimit = 64 * 1024 * 1024;

// Printed for -h. The exit statuses it lists match runPack: 1 when the description is missing or
// unreadable or the writer fails, 2 for usage errors, an oversized description and a description
// that does not parse.
constexpr const char* helpText =
    "Usage: kx17 pack DESCRIPTION.json -o OUT.ose [--embed]\n"
    "\n"
    "Writes an instrument file from a JSON description. OUT.ose is written under a\n"
    "temporary name beside it and renamed into place only when complete.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  the instrument file to write (required)\n"
    "  --embed            store the sample data inside the instrument file\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Description (every field optional unless marked):\n"
    "  {\n"
    "    \"name\": \"Piano\", \"vendor\": \"Me\",    default \"Untitled\", \"Quobix\"\n"
    "    \"version\": 200,                       at least 200\n"
    "    \"embedded\": false,                    --embed makes it true\n"
    "    \"noteText\": \"...\",\n"
    "    \"layout\": \"layout.xml\",               text file; absent: the standard player\n"
    "    \"background\": \"panel.png\",            PNG or JPEG; absent: no image\n"
    "    \"settings\": { FIELD: VALUE, ... },    InstrumentSettings fields\n"
    "    \"groups\": [ { \"name\": \"Default Group\",\n"
    "                  \"record\": { FIELD: VALUE, ... },      GroupRecord fields\n"
    "                  \"zones\": [ { \"sampleName\": \"samples/c4.wav\",   (required)\n"
    "                               \"record\": { FIELD: VALUE, ... } } ] } ]\n"
    "  }\n"
    "File names are relative to the description's folder, or absolute.\n"
    "Strings are limited to 1024 bytes of UTF-8.\n"
    "\n"
    "FIELD names are the record members' names. Fields not given keep the values of\n"
    "a new instrument or group. A settings pair (preloadFrames/preloadSetting,\n"
    "sixteenBitSamples/sixteenBitSetting, streaming/streamingSetting,\n"
    "voiceCount/voiceCountSetting) may be given under either name. Unknown fields\n"
    "and values of the wrong type are command.\n"
    "\n"
    "A zone record starts from what its WAVE file gives: root key from the \"smpl\"\n"
    "unity note (60 without one); loop mode 2 with the first \"smpl\" loop when there\n"
    "is one, else loop mode 0 with loop 0..end; start 0, end at the last frame;\n"
    "release 100 ms; everything else 0, except that key and velocity ranges default\n"
    "to 0..127 (a 0..0 range would make the zone unplayable).\n"
    "\n"
    "WAVE files: integer PCM, 8, 16, 24 or 32 bits, mono or stereo. Embedded\n"
    "instruments store each WAVE file once, as 16-bit integers when the\n"
    "sixteenBitSetting is non-zero (the default) and as 32-bit floats otherwise.\n"
    "File instruments name each WAVE file relative to OUT.ose's folder, with\n"
    "backslash separators.\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be read or written, 2 a usage or\n"
    "description error.\n";

// The name, usage line and help text behind command.parse, usageError and fail below.
constexpr CommandInterface command { "pack", "DESCRIPTION.json -o OUT.ose [--embed]", helpText };
} // namespace

// Resolves both paths, reads and parses the description, then hands it to InstrumentWriter. All
// checks on the arguments and the description run before the writer is called. Returns the process
// exit status.
int runPack(const Arguments& arguments)
{
    // -o/--output takes a value; --embed is a plain flag.
    static constexpr Option known[] { { "--output", "-o", true }, { "--embed" } };
    CommandLine line;
    // When parse yields a status, the command is over (help shown or the arguments refused) and
    // that status is returned; otherwise line holds the parsed arguments.
    if (const auto ended = command.parse(arguments, known, line))
        return *ended;
    // More than one positional is refused here; none is caught below as an empty description path.
    if (line.positional().size() > 1)
        return command.usageError("more than one description given");
    const juce::String descriptionPath = line.argument(0), outputPath = line.text("--output");
    const bool embed = line.has("--embed");
    // When both are missing, the missing description is the one reported.
    if (descriptionPath.isEmpty() || outputPath.isEmpty())
        return command.usageError(descriptionPath.isEmpty() ? "no description given" : "no output file given (-o OUT.ose)");

    // Relative paths resolve against the working directory; getChildFile keeps an absolute path as
    // it is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto descriptionFile = cwd.getChildFile(descriptionPath);
    const auto outputFile = cwd.getChildFile(outputPath);

    // A missing file is status 1, like an unreadable one, whereas bad contents are status 2.
    if (! descriptionFile.existsAsFile())
        return command.fail(1, descriptionFile.getFullPathName() + ": no such file");
    // Checked before loading, so an oversized file is never read into memory; it counts as a
    // description error (2).
    if (descriptionFile.getSize() > descriptionLimit)
        return command.fail(2, descriptionFile.getFullPathName() + ": too large to be a description");
    juce::MemoryBlock text;
    if (! descriptionFile.loadFileAsData(text))
        return command.fail(1, descriptionFile.getFullPathName() + ": cannot be read");

    InstrumentDescription description;
    // The description's File is passed along so that file names in it resolve against its folder.
    // Any parse or content error exits with 2.
    if (auto read = InstrumentDescription::fromText(text.toString(), descriptionFile, description); read.failed())
        return command.fail(2, read.getErrorMessage());
    // --embed can only turn embedding on; "embedded": true in the description stays true without
    // it.
    description.embedded = description.embedded || embed;

    // Failures while writing, including sample files that cannot be read, exit with 1.
    if (auto written = InstrumentWriter::write(description, outputFile); written.failed())
        return command.fail(1, written.getErrorMessage());
    return 0;
}
} // namespace kx17
