// kx17 snapshot: the plug-in's window for an instrument, drawn off screen into a PNG.

#include "kx17/CommandLine.h"
#include "kx17/Commands.h"
#include "kx17/ProcessorLoading.h"

#include "editor/COSPGUI.h"
#include "import/InstrumentAddress.h"
#include "engine/MInstrumentReader.h"
#include "plugin/COSP.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace kx17
{
namespace
{
constexpr const char* helpText =
    "Usage: kx17 snapshot INSTRUMENT -o OUT.png [--size WxH] [--preset BANK:PROGRAM]\n"
    "\n"
    "INSTRUMENT is an instrument file (.ose), an SFZ file or a SoundFont (.sf2).\n"
    "Loads the instrument into the plug-in's processor, opens its window off\n"
    "screen, waits for the load and writes the window as the user sees it to a\n"
    "PNG file: the player panel built from the instrument's layout, at the\n"
    "layout's size.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  the PNG file to write (required)\n"
    "  --size WxH         scale the picture to W by H pixels (1 to 8192 each)\n"
    "  --preset BANK:PROGRAM  the SoundFont preset to show (default: the first)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "A layout the window cannot build is reported with the message the plug-in\n"
    "shows (\"Layout XML Format Error\" and the parser's message, or \"No Player\n"
    "Node found\"); the picture is still written, as the window then looks.\n"
    "\n"
    "Exit status: 0 written, 1 the instrument could not be loaded, its layout\n"
    "has an error or the picture could not be written, 2 a usage error.\n";

constexpr int maximumSide = 8192;

struct SnapshotOptions
{
    juce::String instrumentPath;
    juce::String outputPath;
    int width = 0;
    int height = 0;
};

constexpr CommandInterface command { "snapshot", "INSTRUMENT -o OUT.png [--size WxH] [--preset BANK:PROGRAM]", helpText };

// "WxH" with both sides whole numbers in 1..maximumSide.
bool parseSize(const juce::String& text, int& width, int& height)
{
    const auto sides = juce::StringArray::fromTokens(text.toLowerCase(), "x", {});
    if (sides.size() != 2)
        return false;
    for (const auto& side : sides)
        if (side.isEmpty() || side.length() > 5 || !side.containsOnly("0123456789"))
            return false;
    width = sides[0].getIntValue();
    height = sides[1].getIntValue();
    return width >= 1 && width <= maximumSide && height >= 1 && height <= maximumSide;
}

// The arguments after the parse: what an option's value or a missing one rules out.
juce::Result checkArguments(const CommandLine& line, SnapshotOptions& options)
{
    if (line.has("--size") && !parseSize(line.text("--size"), options.width, options.height))
        return juce::Result::fail("--size wants WxH, each side 1 to " + juce::String(maximumSide) + " pixels");
    options.instrumentPath = line.argument(0);
    options.outputPath = line.text("--output");
    if (line.positional().size() > 1)
        return juce::Result::fail("one instrument only (also got " + line.argument(1) + ")");
    if (options.instrumentPath.isEmpty())
        return juce::Result::fail("no instrument file given");
    if (options.outputPath.isEmpty())
        return juce::Result::fail("no output file given (-o OUT.png)");
    return juce::Result::ok();
}

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

juce::Result writePng(const juce::Image& image, const juce::File& file)
{
    // Written beside the target and moved into place only when complete.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen())
            return juce::Result::fail("cannot write " + file.getFullPathName());
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(image, out))
            return juce::Result::fail("cannot encode the picture");
        out.flush();
        if (out.getStatus().failed())
            return juce::Result::fail(out.getStatus().getErrorMessage());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("cannot move the picture into place at " + file.getFullPathName());
    return juce::Result::ok();
}

// The window and its processor, closed in the order a host closes them.
class OffScreenEditor
{
public:
    explicit OffScreenEditor(COSP& p) : processor(p), editor(p.createEditorIfNeeded())
    {
        gui = dynamic_cast<COSPGUI*>(editor.get());
        if (gui != nullptr)
        {
            // Nobody is there to close a message box: errors are read back instead.
            gui->playerPanel().setShowsMessageBoxes(false);
            gui->setVisible(true);
        }
    }
    ~OffScreenEditor()
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
    COSPGUI* get() const noexcept { return gui; }

private:
    COSP& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    COSPGUI* gui = nullptr;
};
} // namespace

int runSnapshot(const Arguments& arguments)
{
    static constexpr Option known[] { { "--output", "-o", true }, { "--size", {}, true }, { "--preset", {}, true } };
    CommandLine line;
    if (const auto ended = command.parse(arguments, known, line))
        return *ended;
    SnapshotOptions options;
    if (const auto checked = checkArguments(line, options); checked.failed())
        return command.usageError(checked.getErrorMessage());

    const auto instrumentFile = resolve(options.instrumentPath);
    const auto outputFile = resolve(options.outputPath);
    if (!instrumentFile.existsAsFile())
        return command.fail(1, options.instrumentPath + ": no such file");
    if (outputFile == instrumentFile)
        return command.usageError("the output file would replace the instrument: " + options.outputPath);
    if (outputFile.isDirectory())
        return command.usageError("the output is a folder: " + options.outputPath);
    juce::String path;
    if (const auto named = instrumentAddressOf(instrumentFile, line.text("--preset"), path); named.failed())
        return command.usageError(named.getErrorMessage());
    // A file that is not an instrument is refused before any window is built for it
    // (an SFZ file or a SoundFont says why when it is imported).
    if (!InstrumentAddress::isImportable(instrumentFile))
        if (const auto start = MInstrumentReader::checkFile(instrumentFile.getFullPathName().toStdString()); start.failed())
            return command.fail(1, options.instrumentPath + ": " + start.getErrorMessage());

    // The processor and its window need JUCE's message manager: this thread is
    // their message thread.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto processor = std::make_unique<COSP>(COSP::Role::tool);
    processor->reportsLoadFailures = false;
    int status = 0;
    {
        OffScreenEditor editor(*processor);
        auto* gui = editor.get();
        if (gui == nullptr)
            return command.fail(1, "the plug-in has no window");

        processor->loadInstrument(-1, path, juce::MemoryBlock(), false);
        if (!waitForLoad(*processor))
            return command.fail(1, options.instrumentPath + ": the instrument did not finish loading within "
                               + juce::String(loadTimeoutMs / 1000) + " seconds");
        if (!processor->didLastLoadSucceed() || processor->loadedInstrumentPath != path)
            return command.fail(1, options.instrumentPath + ": " + whyTheLoadFailed(*processor));
        if (const auto& missing = processor->instrument.missingSamples; !missing.empty())
            std::fprintf(stderr, "kx17 snapshot: %s: warning: %d sample(s) missing (kx17 info lists them)\n",
                         options.instrumentPath.toRawUTF8(), static_cast<int>(missing.size()));

        // The window then shows the standard player and the problem; the maker of the
        // instrument hears of it here, and the status says it.
        if (const auto& error = gui->instrumentLayoutError(); !error.isEmpty())
        {
            // The format error's box says what it is in its title; the other box only in its text.
            const bool formatError = error.title == "Layout XML Format Error";
            status = command.fail(1, options.instrumentPath + ": " + (formatError ? error.title + ": " : juce::String()) + error.text);
        }

        auto picture = gui->createComponentSnapshot(gui->getLocalBounds(), true, 1.0f);
        if (!picture.isValid())
            return command.fail(1, "the window has no size to draw (" + juce::String(gui->getWidth()) + " x "
                               + juce::String(gui->getHeight()) + ")");
        if (options.width > 0)
            picture = picture.rescaled(options.width, options.height, juce::Graphics::highResamplingQuality);
        if (const auto written = writePng(picture, outputFile); written.failed())
            return command.fail(1, options.outputPath + ": " + written.getErrorMessage());
    }
    return status;
}
} // namespace kx17
