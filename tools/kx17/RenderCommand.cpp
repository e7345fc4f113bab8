// kx17 render: plays a MIDI file through the plug-in's processor, offline, into a WAVE file.

#include "kx17/CommandLine.h"
#include "kx17/Commands.h"
#include "plugin/FileText.h"
#include "kx17/MidiFileSequence.h"
#include "kx17/OfflineRenderer.h"
#include "kx17/ParameterAssignment.h"
#include "kx17/ProcessorLoading.h"
#include "kx17/ProgressBar.h"
#include "kx17/RenderOptions.h"
#include "kx17/WaveFileOutput.h"

#include "plugin/COSP.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace kx17
{
namespace
{
// Printed by --help straight from runRender. The tail, progress and channel behaviour it describes
// come from OfflineRenderer's settings and from the progress bar set up in runRender.
constexpr const char* helpText =
    "Usage: kx17 render INSTRUMENT INPUT.mid -o OUT.wav [options]\n"
    "       kx17 render --library FOLDER --program N INPUT.mid -o OUT.wav [options]\n"
    "       kx17 render --state STATE.chunk INPUT.mid -o OUT.wav [options]\n"
    "\n"
    "INSTRUMENT is an instrument file (.ose), an SFZ file or a SoundFont (.sf2).\n"
    "Loads the instrument into the plug-in's processor as a host would and plays\n"
    "the MIDI file through it offline. Writes 32-bit float WAVE of output bus 1\n"
    "(stereo, after the master filter and effects), or of all sixteen buses.\n"
    "OUT.wav is written under a temporary name beside it and moved into place only\n"
    "when the render is complete.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE    the WAVE file to write (required)\n"
    "  --rate HZ            sample rate, 8000 to 384000 (default 44100)\n"
    "  --block N            samples per processed block, 1 to 8192 (default 512)\n"
    "  --tail SECONDS       after the last MIDI event, go on until the output has\n"
    "                       stayed silent (below -120 dBFS) for longer than the\n"
    "                       longest delay in use, or this much time has passed,\n"
    "                       0 to 600 (default 2; 0 stops at the last event)\n"
    "  --buses all          write all 32 channels (bus k on channels 2k-2, 2k-1)\n"
    "  --param NAME=VALUE   set an automation parameter, in its own units, before\n"
    "                       rendering (repeatable); group parameters are named like\n"
    "                       \"Group 3 Attack\"\n"
    "  --preset BANK:PROGRAM  the SoundFont preset to play (default: the first by\n"
    "                       bank and program)\n"
    "  --library FOLDER     play an instrument of the library in FOLDER ...\n"
    "  --program N          ... program N of it, counting from 0 as hosts do\n"
    "  --state FILE         apply a saved state chunk, as a host restoring a project\n"
    "                       does (it names its instrument; with INSTRUMENT.ose too,\n"
    "                       that file loads first)\n"
    "  --save-state FILE    write the state chunk after rendering\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "MIDI files of type 0 and 1 are read with all tracks merged; tempo and time\n"
    "signature changes reach the processor through the play head (120 bpm, 4/4\n"
    "before the first). Files whose events go past 1 hour are refused.\n"
    "A progress bar is drawn when standard error is a terminal and the render is\n"
    "longer than 5 seconds.\n"
    "\n"
    "Exit status: 0 written, 1 an input could not be read or the output written,\n"
    "2 a usage error.\n";

// A render whose MIDI length plus tail is not above this draws no bar: 3 s of MIDI with the
// default 2 s tail makes exactly 5 s, so no bar.
constexpr double progressAboveSeconds = 5.0;
// The minimum gap between message-loop runs during the render, so that most blocks skip the pump.
constexpr juce::uint32 messagePumpIntervalMs = 200;

constexpr CommandInterface command { "render", "INSTRUMENT INPUT.mid -o OUT.wav [options]", helpText };

// Relative paths resolve against the working directory; absolute paths stay as they are.
juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

} // namespace

// Checks the options and inputs and reads the MIDI file before JUCE is started. It then loads the
// instrument from a library program, a file or a saved state, verifies the load, applies --param
// values, renders into a temporary WAVE file, commits it and optionally saves the state. Returns
// the process exit status.
int runRender(const Arguments& arguments)
{
    RenderOptions options;
    if (const auto parsed = RenderOptions::parse(arguments, options); parsed.failed())
        return command.usageError(parsed.getErrorMessage());
    if (options.help)
    {
        std::fputs(helpText, stdout);
        return 0;
    }

    // With no instrument path this is a default juce::File, which the resolved output, never empty
    // after parse, cannot equal.
    const auto instrumentFile = options.instrumentPath.isEmpty() ? juce::File() : resolve(options.instrumentPath);
    const auto midiFile = resolve(options.midiPath);
    const auto outputFile = resolve(options.outputPath);
    // The paths are compared after resolution, so different spellings of one path are caught.
    if (outputFile == instrumentFile || outputFile == midiFile)
        return command.usageError("the output file would replace an input: " + options.outputPath);
    if (outputFile.isDirectory())
        return command.usageError("the output is a folder: " + options.outputPath);
    if (options.instrumentPath.isNotEmpty() && !instrumentFile.existsAsFile())
        return command.fail(1, options.instrumentPath + ": no such file");
    // Becomes the address text the processor is asked to load; it is compared with
    // loadedInstrumentPath after loading to confirm the right instrument arrived.
    juce::String instrumentPath;
    if (options.instrumentPath.isNotEmpty())
        if (const auto named = instrumentAddressOf(instrumentFile, options.presetText, instrumentPath); named.failed())
            return command.usageError(named.getErrorMessage());
    // The state file is read before the processor exists, so an unreadable file fails before any
    // loading.
    juce::MemoryBlock savedState;
    if (options.statePath.isNotEmpty() && !resolve(options.statePath).loadFileAsData(savedState))
        return command.fail(1, options.statePath + ": cannot read the saved state");
    if (options.libraryFolder.isNotEmpty() && !resolve(options.libraryFolder).isDirectory())
        return command.fail(1, options.libraryFolder + ": no such folder");

    const double rate = options.sampleRate;
    MidiFileSequence sequence;
    // The sequence is read at the render's sample rate, so its event times and endSample() are in
    // samples at that rate.
    if (const auto read = MidiFileSequence::read(midiFile, rate, sequence); read.failed())
        return command.fail(1, options.midiPath + ": " + read.getErrorMessage());

    // The processor needs JUCE's message manager: this thread is its message thread.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto processor = std::make_unique<COSP>(COSP::Role::tool);

    // Whatever the user's own library holds, this render plays what the command names.
    juce::String shownName = options.instrumentPath;
    // A library program overrides any file path: the folder is scanned, then the program is chosen
    // by index.
    if (options.libraryFolder.isNotEmpty())
    {
        processor->scanInstrumentFolders(resolve(options.libraryFolder).getFullPathName());
        // Programs count from 0, so a library of 3 instruments accepts 0, 1 and 2.
        if (options.program >= processor->getNumPrograms())
            return command.fail(1, options.libraryFolder + ": no program " + juce::String(options.program) + " (the library holds "
                               + juce::String(processor->getNumPrograms()) + " instrument(s))");
        processor->setCurrentProgram(options.program);
        // The path expected for this program, taken at the same index, for the load check below.
        instrumentPath = processor->instrumentFiles[options.program];
        shownName = instrumentPath;
    }
    else if (instrumentPath.isNotEmpty())
        processor->loadInstrument(-1, instrumentPath, juce::MemoryBlock(), false);
    // On failure the message names shownName, which for a library is the program's file.
    if (!waitForLoad(*processor))
        return command.fail(1, shownName + ": the instrument did not finish loading within " + juce::String(loadTimeoutMs / 1000) + " seconds");
    if (options.statePath.isNotEmpty())
    {
        // Restoring the state may request a load of the instrument it names, which is waited for
        // like any other.
        processor->setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
        if (!waitForLoad(*processor))
            return command.fail(1, options.statePath + ": the instrument it names did not finish loading");
        // Settings-only restores run on the loader too: let the queue drain.
        processor->waitForLoaderIdle();
        // After a state restore, the expected instrument is the one the state requested, replacing
        // any file given on the command line.
        instrumentPath = processor->requestedInstrumentPath();
        shownName = instrumentPath.isNotEmpty() ? instrumentPath : options.statePath;
        if (instrumentPath.isEmpty())
            return command.fail(1, options.statePath + ": the saved state names no instrument");
    }
    // Both conditions must hold: the last load succeeded and it loaded exactly the expected path.
    if (!processor->didLastLoadSucceed() || processor->loadedInstrumentPath != instrumentPath)
        return command.fail(1, shownName + ": " + whyTheLoadFailed(*processor));
    // A render with missing samples is refused, reporting the count and the first missing path.
    if (const auto& missing = processor->instrument.missingSamples; !missing.empty())
        return command.fail(1, options.instrumentPath + ": " + juce::String(static_cast<int>(missing.size()))
                           + " sample(s) missing, first " + fileText(missing.front().path)
                           + " (kx17 info lists them)");

    // Applied in command-line order after every load and restore, so these are the last values set
    // before rendering. An unknown name or an out-of-range value is a usage error.
    for (const auto& parameter : options.parameters)
        if (const auto set = ParameterAssignment::apply(*processor, parameter.name, parameter.value);
            set.outcome != ParameterAssignment::Outcome::set)
            return command.usageError(set.message);

    // With all buses, every output channel of the processor is written; otherwise the stereo pair
    // of bus 1.
    const int channels = options.allBuses ? processor->getTotalNumOutputChannels() : 2;
    WaveFileOutput output;
    if (const auto opened = output.open(outputFile, rate, channels); opened.failed())
        return command.fail(1, options.outputPath + ": " + opened.getErrorMessage());

    // The MIDI length in samples at rate; progress is measured against it, so the tail keeps the
    // bar at 100%.
    const int64_t midiLength = sequence.endSample();
    ProgressBar progress(stderr, "kx17 render:",
                         ProgressBar::standardErrorIsTerminal()
                             && static_cast<double>(midiLength) / rate + options.tailSeconds > progressAboveSeconds);

    // watchedChannels equals the written channel count, so silence is judged on everything that
    // goes to the file.
    OfflineRenderer::Settings settings;
    settings.sampleRate = rate;
    settings.blockSize = options.blockSize;
    settings.tailSeconds = options.tailSeconds;
    settings.watchedChannels = channels;
    // Taken from the processor's event queue capacity, so a block never carries more events than
    // that queue holds.
    settings.maximumEventsPerBlock = static_cast<int>(MEventQueue::capacity);
    // A delayed echo may follow a silence as long as the delay (at the song's last tempo).
    settings.silenceHoldSeconds = [&processor] { return processor->instrument.effectChain().longestDelaySeconds(); };
    OfflineRenderer renderer(*processor, settings);

    // Between blocks, now and then: the message loop runs, so that hand-overs
    // posted by the processor are delivered as in a host.
    auto lastPump = juce::Time::getMillisecondCounter();
    // An empty sequence counts as complete, avoiding a division by zero. The unsigned millisecond
    // subtraction stays correct when the counter wraps.
    const auto blockDone = [&](int64_t samplesRendered) {
        progress.update(midiLength > 0 ? static_cast<double>(samplesRendered) / static_cast<double>(midiLength) : 1.0);
        if (juce::Time::getMillisecondCounter() - lastPump >= messagePumpIntervalMs)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            lastPump = juce::Time::getMillisecondCounter();
        }
    };
    // The writer returns output.write's result, so a failed write stops the render at that block.
    const bool rendered = renderer.render(
        sequence, [&](const juce::AudioBuffer<float>& block, int numSamples) { return output.write(block, numSamples); },
        blockDone);
    // Forces the bar to 100% and ends its line before any message below is printed.
    progress.update(1.0);
    progress.finish();

    // Returning before commit leaves OUT.wav not moved into place.
    if (!rendered)
        return command.fail(1, options.outputPath + ": could not write the WAVE file (disk full?)");
    if (const auto committed = output.commit(); committed.failed())
        return command.fail(1, options.outputPath + ": " + committed.getErrorMessage());

    // The state is saved only after a committed render, so it reflects the processor as it was
    // after rendering.
    if (options.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        if (!resolve(options.saveStatePath).replaceWithData(state.getData(), state.getSize()))
            return command.fail(1, options.saveStatePath + ": cannot write the saved state");
    }
    return 0;
}
} // namespace kx17
