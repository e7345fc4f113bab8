// Feeds arbitrary bytes to the processor as a host's saved state. One processor
// lives for the whole run, with a small instrument written at start-up into this
// process's scratch folder. An input is the state block after that instrument's
// path, so that most restores take the quick settings-only path; an input that
// starts with 'R' is a whole chunk instead, whose path may start with '@' for the
// scratch folder. After the restore a few blocks with notes are rendered and
// checked, and the state saved then must restore to itself.

#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "engine/RecordField.h"
#include "plugin/COSP.h"

#include "FuzzSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace juce
{
// The framework's own dispatch step, as its plug-in wrappers' message threads call it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockCount = 4;
// The processor is prepared for 32-sample blocks and handed 16, as hosts may hand
// over fewer samples than they prepared for: every block also takes that path, and
// rendering, most of an input's cost, stays short.
constexpr int blockLength = 32;
constexpr int renderedLength = 16;
// The impulse-response stage runs its transforms at every sample: with it on, the
// blocks are a sample long, or it would take most of the run.
constexpr int impulseResponseBlockLength = 1;
constexpr uint8_t wholeChunkMarker = 'R';
constexpr char scratchFolderMark = '@';

// A looped sine at an eighth of full scale, as a mono 16-bit WAVE file.
juce::MemoryBlock sineWave()
{
    constexpr int frames = 600, loopStart = 100, loopEnd = 500;
    juce::MemoryOutputStream samples;
    for (int i = 0; i < frames; ++i)
        samples.writeShort(static_cast<short>(4096.0 * std::sin(i * 2.0 * juce::MathConstants<double>::pi / 50.0)));

    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    body.write("fmt ", 4);
    body.writeInt(16);
    for (const int v : { 1, 1 })
        body.writeShort(static_cast<short>(v));
    body.writeInt(static_cast<int>(sampleRate));
    body.writeInt(static_cast<int>(sampleRate) * 2);
    for (const int v : { 2, 16 })
        body.writeShort(static_cast<short>(v));
    body.write("smpl", 4);
    body.writeInt(15 * 4);
    for (const int v : { 0, 0, 22675, 60, 0, 0, 0, 1, 0, 0, 0, loopStart, loopEnd, 0, 0 })
        body.writeInt(v);
    body.write("data", 4);
    body.writeInt(static_cast<int>(samples.getDataSize()));
    body << samples.getMemoryBlock();

    juce::MemoryOutputStream file;
    file.write("RIFF", 4);
    file.writeInt(static_cast<int>(body.getDataSize()));
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

// The instrument that state-fixture.json describes (seeds are saved from it too),
// with the sine as its sample.
juce::File writeInstrument(const juce::File& folder)
{
    const auto sample = folder.getChildFile("sine.wav");
    const auto wave = sineWave();
    if (!sample.replaceWithData(wave.getData(), wave.getSize()))
        std::abort();
    const auto text = juce::File(KX17_STATE_FIXTURE).loadFileAsString();
    kx17::InstrumentDescription description;
    const auto instrument = folder.getChildFile("fixture.ose");
    if (kx17::InstrumentDescription::fromText(text, folder.getChildFile("fixture.json"), description).failed()
        || kx17::InstrumentWriter::write(description, instrument).failed())
        std::abort();
    return instrument;
}

struct Host
{
    juce::File folder { juce::String(fuzz::scratchFolder()) };
    juce::File instrumentFile;
    juce::String instrumentPath;
    // This thread is the message thread, as it is a host's.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
    std::unique_ptr<COSP> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    Host()
    {
        // A tool's processor neither scans the library nor writes its settings; the
        // home folder is this process's own all the same.
        const auto home = folder.getChildFile("home");
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        instrumentFile = writeInstrument(folder);
        instrumentPath = instrumentFile.getFullPathName();

        MInstrument::limitVoicePool(fuzz::voicePoolCeiling, fuzz::preloadCeiling);
        runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<COSP>(COSP::Role::tool);
        processor->reportsLoadFailures = false;
        processor->setRateAndBufferSizeDetails(sampleRate, blockLength);
        processor->prepareToPlay(sampleRate, blockLength);
        buffer.setSize(processor->getTotalNumOutputChannels(), blockLength);
        processor->loadInstrument(-1, instrumentPath, {}, false);
        processor->waitForLoaderIdle();
        if (!processor->didLastLoadSucceed())
            std::abort();
    }

    void restore(const juce::MemoryBlock& chunk)
    {
        processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        processor->waitForLoaderIdle();
    }

    // What the restore posted to the message thread runs, as between a host's idle
    // calls: otherwise it piles up, and every input leaves more allocated than it
    // found (libFuzzer then searches for leaks after each).
    void dispatchMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation(chunk);
        return chunk;
    }

    // Notes, the mod wheel (an LFO depth source) and a bend over the first blocks,
    // released in the third, as a host's audio thread would send them.
    void play()
    {
        const bool clipped = loadField(processor->instrument.settings.clipOutput) != 0;
        const int length = loadField(processor->instrument.settings.irEnable) != 0 ? impulseResponseBlockLength : renderedLength;
        const auto at = [length](int position) { return std::min(position, length - 1); };
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), length);
        for (int b = 0; b < blockCount; ++b)
        {
            midi.clear();
            if (b == 0)
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
                midi.addEvent(juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(127)), length / 2);
            }
            if (b == 1)
            {
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 127), at(3));
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), at(5));
            }
            if (b == 2)
            {
                midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
                midi.addEvent(juce::MidiMessage::noteOff(1, 67), at(1));
            }
            const juce::ScopedLock audio(processor->getCallbackLock());
            processor->processBlock(block, midi);
            fuzz::checkOutput(block.getArrayOfReadPointers(), block.getNumChannels(), block.getNumSamples(), clipped);
        }
    }

    bool holdsTheFixture() const
    {
        return processor->didLastLoadSucceed() && processor->loadedInstrumentPath == instrumentPath
               && processor->requestedInstrumentPath() == instrumentPath;
    }
};

Host& host()
{
    // Made after the engine's worker, so taken down before it at exit.
    static Host made;
    return made;
}

// A whole chunk from the input, its path put into the scratch folder; empty when
// the path would lead anywhere else (a host chunk may name any file, but a fuzzer
// reading the machine's files proves nothing).
juce::MemoryBlock wholeChunk(const Host& h, const uint8_t* data, size_t size, bool& usable)
{
    const auto* begin = reinterpret_cast<const char*>(data);
    const auto* end = begin + size;
    const auto* nul = std::find(begin, end, '\0');
    usable = true;
    if (nul == end || nul == begin)
        return juce::MemoryBlock(data, size); // no path at all
    const std::string path(begin, nul);
    if (path.front() != scratchFolderMark || path.find("..") != std::string::npos)
    {
        usable = false;
        return {};
    }
    juce::MemoryBlock chunk;
    chunk.append(h.folder.getFullPathName().toRawUTF8(), h.folder.getFullPathName().getNumBytesAsUTF8());
    chunk.append(begin + 1, static_cast<size_t>(end - (begin + 1)));
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host& h = host();

    juce::MemoryBlock chunk;
    if (size > 0 && data[0] == wholeChunkMarker)
    {
        bool usable = false;
        chunk = wholeChunk(h, data + 1, size - 1, usable);
        if (!usable)
            return -1; // not worth keeping in the corpus
    }
    else
    {
        chunk.append(h.instrumentPath.toRawUTF8(), h.instrumentPath.getNumBytesAsUTF8() + 1);
        chunk.append(data, size);
    }

    h.restore(chunk);
    h.play();

    // What is saved now comes back as it was.
    if (h.holdsTheFixture())
    {
        const auto saved = h.save();
        h.restore(saved);
        if (!h.holdsTheFixture() || h.save() != saved)
            __builtin_trap();
    }
    h.dispatchMessages();
    return 0;
}
