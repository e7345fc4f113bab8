// The VST 2 library, the VST3 bundle and the LV2 bundle loaded side by side by a
// host built on the framework's plug-in hosting, from one private installation
// whose instrument library they share: each shows the same instrument, plays the
// same MIDI to the same samples, and takes the state the others saved.

#include "../Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using vst2host::StateChunk;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numParameters = 93;
constexpr int numOutputBuses = 16;
constexpr int numOutputChannels = 2 * numOutputBuses;
constexpr float tolerance = 1.0e-6f;
// Generous: a load of the fixture takes milliseconds, but the machine may be busy.
constexpr int loadTimeoutMs = 60000;

enum class Format { vst2, vst3, lv2 };

const char* nameOf(Format format)
{
    switch (format)
    {
        case Format::vst2: return "VST 2";
        case Format::vst3: return "VST3";
        case Format::lv2:  return "LV2";
    }
    return "?";
}

constexpr Format allFormats[] { Format::vst2, Format::vst3, Format::lv2 };

// The wrappers' own magic after the plug-in's state in a VST3 component state.
constexpr const char* vst3PrivateDataMagic = "JUCEPrivateData";
// The end of the name of the LV2 state property that carries the plug-in's
// state (in the framework's base 64), however the state's text abbreviates it.
constexpr const char* lv2StateKey = ":StateString";

// One MIDI event of the sequence, at a frame counted from the start.
struct TimedEvent
{
    int frame;
    juce::MidiMessage message;
};

// Chords, a note that ends and starts on one frame, mod wheel (the LFO's depth)
// and pitch bend, notes on block edges and inside blocks, and a tail that leaves
// the delay and reverb ringing.
std::vector<TimedEvent> testSequence()
{
    return {
        { 0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) },
        { 37, juce::MidiMessage::noteOn(1, 64, (juce::uint8) 70) },
        { 2 * blockSize, juce::MidiMessage::noteOn(1, 67, (juce::uint8) 127) },
        // On block edges: the framework's VST3 host hands a controller or the bend
        // to a plug-in as a parameter change at the start of the block, wherever
        // the event lay in it (hosts that keep the position play it in place).
        { 24 * blockSize, juce::MidiMessage::controllerEvent(1, 1, 90) },
        { 36 * blockSize, juce::MidiMessage::pitchWheel(1, 12000) },
        { 14000, juce::MidiMessage::noteOff(1, 60) },
        { 14000, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 40) },
        { 20111, juce::MidiMessage::noteOff(1, 64) },
        { 24000, juce::MidiMessage::noteOn(1, 72, (juce::uint8) 110) },
        { 30000, juce::MidiMessage::noteOff(1, 60) },
        { 30000, juce::MidiMessage::noteOff(1, 67) },
        { 33333, juce::MidiMessage::noteOff(1, 72) },
    };
}
constexpr int sequenceFrames = 48000;

// Every output channel of a rendering, one after the other.
struct Rendering
{
    std::vector<std::vector<float>> channels;

    float peak(int channel) const
    {
        float result = 0.0f;
        for (float sample : channels[(size_t) channel])
            result = std::max(result, std::fabs(sample));
        return result;
    }
};

// Where two renderings differ most, or an empty string when they agree.
std::string compare(const Rendering& expected, const Rendering& actual)
{
    if (expected.channels.size() != actual.channels.size())
        return "different channel counts";
    float worst = 0.0f;
    size_t worstChannel = 0, worstFrame = 0;
    for (size_t c = 0; c < expected.channels.size(); ++c)
    {
        if (expected.channels[c].size() != actual.channels[c].size())
            return "different lengths";
        for (size_t i = 0; i < expected.channels[c].size(); ++i)
        {
            const float difference = std::fabs(expected.channels[c][i] - actual.channels[c][i]);
            if (!(difference <= worst))
            {
                worst = difference;
                worstChannel = c;
                worstFrame = i;
            }
        }
    }
    if (worst <= tolerance)
        return {};
    return "differs by " + std::to_string(worst) + " on channel " + std::to_string(worstChannel + 1) + " at frame "
         + std::to_string(worstFrame) + " (" + std::to_string(expected.channels[worstChannel][worstFrame]) + " against "
         + std::to_string(actual.channels[worstChannel][worstFrame]) + ")";
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) loadTimeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

//==============================================================================
class FormatHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installation.isReady()) << "cannot set up " << installation.folder();
        std::error_code error;
        fs::copy(KX17_VST3_PATH, vst3Bundle(), fs::copy_options::recursive, error);
        ASSERT_FALSE(error) << "cannot copy the VST3 bundle: " << error.message();
        fs::create_directories(lv2Folder(), error);
        fs::copy(KX17_LV2_PATH, lv2Bundle(), fs::copy_options::recursive, error);
        ASSERT_FALSE(error) << "cannot copy the LV2 bundle: " << error.message();
        fs::create_directory_symlink(installation.library(), lv2Folder() / "KX-17.instruments", error);
        ASSERT_FALSE(error) << "cannot link the library: " << error.message();

        // Two instruments, so the library has a program list. Alpha, the one every
        // format loads first, has two groups: the second sent to "Output 2", the
        // first through the filter and every effect on "Output 1".
        const fs::path library = installation.library();
        ASSERT_TRUE(vst2host::writeToneWave(library / "low.wav", 220.0, 4410, 0.3));
        ASSERT_TRUE(vst2host::writeToneWave(library / "high.wav", 660.0, 4410, 0.2));
        const std::string low = (library / "low.wav").string();
        const std::string high = (library / "high.wav").string();
        const std::string alpha = R"({ "name": "Alpha", "vendor": "Tests",
            "settings": { "streaming": 0, "filterType": 1, "filterCutoff": 0.7, "lfoTarget": 1, "lfoDepthSource": 1,
                          "lfoDepth": 0.5, "lfoRate": 5, "delayEnable": 1, "delayTime": 0.05, "delayFeedback": 0.4,
                          "delayMix": 0.3, "chorusEnable": 1, "chorusMix": 0.3, "reverbEnable": 1, "reverbMix": 0.3,
                          "distortionEnable": 1, "distortionMix": 0.2 },
            "groups": [
              { "name": "Body", "zones": [ { "sampleName": ")" + low + R"(" } ] },
              { "name": "Shine", "record": { "outputPair": 1, "pan": -0.5, "tuneSemitones": 12 },
                "zones": [ { "sampleName": ")" + high + R"(" } ] } ] })";
        const std::string beta = R"({ "name": "Beta", "vendor": "Tests", "settings": { "streaming": 0 },
            "groups": [ { "name": "G", "zones": [ { "sampleName": ")" + high + R"(" } ] } ] })";
        for (const auto& [name, text] : { std::pair { "Alpha", alpha }, std::pair { "Beta", beta } })
        {
            const fs::path description = installation.folder() / (std::string(name) + ".json");
            ASSERT_TRUE(vst2host::writeFile(description, text));
            const auto failed = vst2host::packInstrument(description, library / (std::string(name) + ".ose"));
            ASSERT_TRUE(failed.empty()) << failed;
        }
        alphaPath = (library / "Alpha.ose").string();
        betaPath = (library / "Beta.ose").string();
    }

    fs::path vst3Bundle() const { return installation.folder() / "KX-17.vst3"; }
    // LV2 hosts search whole folders: the bundle has one of its own, with a link
    // to the one library beside it, as scripts/demo installs it.
    fs::path lv2Folder() const { return installation.folder() / "lv2"; }
    fs::path lv2Bundle() const { return lv2Folder() / "KX-17.lv2"; }

    juce::AudioPluginFormat& formatFor(Format format)
    {
        switch (format)
        {
            case Format::vst2: return vst2;
            case Format::vst3: return vst3;
            case Format::lv2:  return lv2;
        }
        return vst2;
    }

    // A new instance as a host makes one, prepared to play, with the first
    // instrument of the library loaded; null (and a failure) if it cannot be had.
    std::unique_ptr<juce::AudioPluginInstance> open(Format format)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        auto& pluginFormat = formatFor(format);
        switch (format)
        {
            case Format::vst2: pluginFormat.findAllTypesForFile(found, installation.plugin().string()); break;
            case Format::vst3: pluginFormat.findAllTypesForFile(found, vst3Bundle().string()); break;
            case Format::lv2:
                pluginFormat.searchPathsForPlugins(juce::FileSearchPath(lv2Folder().string()), false, false);
                pluginFormat.findAllTypesForFile(found, KX17_LV2_URI);
                break;
        }
        if (found.size() != 1)
        {
            ADD_FAILURE() << nameOf(format) << ": " << found.size() << " plug-ins found instead of one";
            return nullptr;
        }
        juce::String error;
        auto instance = pluginFormat.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << nameOf(format) << " does not load: " << error;
            return nullptr;
        }
        // Rendered as a host bounces a track: the plug-in may wait for its workers.
        instance->setNonRealtime(true);
        instance->prepareToPlay(sampleRate, blockSize);
        // The framework's LV2 host makes a new plug-in instance in prepareToPlay and
        // hands it the old one's state: the old instance's first load had or had not
        // ended by then. A restore that arrives while the new instance's own first
        // load runs waits for its end, and until then the plug-in saves the state it
        // was asked to restore, so nothing a host can ask tells the restore's end: it
        // could land in the middle of the rendering, where it keeps the controllers
        // played so far but sets the groups and effects again on a block edge. The
        // instance is settled on the instrument here as a host settles a
        // project before it bounces it: a state naming another instrument, then one
        // naming the first again, each seen done when the plug-in saves it (while a
        // new instrument loads, the plug-in saves the one it had).
        if (format == Format::lv2)
            for (const auto& path : { betaPath, alphaPath })
                if (!loadByState(format, *instance, path))
                {
                    ADD_FAILURE() << nameOf(format) << " never loads " << path;
                    return nullptr;
                }
        // A new instance loads the library's first instrument by itself.
        if (!eventually([&] { return savedPath(format, *instance) == alphaPath; }))
        {
            ADD_FAILURE() << nameOf(format) << " never loads " << alphaPath;
            return nullptr;
        }
        return instance;
    }

    static std::string savedPath(Format format, juce::AudioPluginInstance& instance)
    {
        const auto chunk = StateChunk::parse(rawState(format, instance));
        return chunk.has_value() ? chunk->path : std::string();
    }

    // Restores a state naming the instrument at path with its own settings, and
    // waits until the plug-in has loaded it.
    static bool loadByState(Format format, juce::AudioPluginInstance& instance, const std::string& path)
    {
        std::vector<char> chunk(path.begin(), path.end());
        chunk.push_back('\0');
        setRawState(format, instance, chunk);
        return eventually([&] { return savedPath(format, instance) == path; });
    }

    // The plug-in's own state, as the VST 2 library hands it over in a chunk,
    // out of what each format's host keeps.
    static std::vector<char> rawState(Format format, juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        switch (format)
        {
            case Format::vst2:
                juce::VSTPluginFormat::getChunkData(&instance, block, false);
                break;
            case Format::vst3:
            {
                instance.getStateInformation(block);
                const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
                block.reset();
                if (xml == nullptr || xml->getChildByName("IComponent") == nullptr
                    || !block.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
                    return {};
                // The wrapper appends its own data: eight zero bytes, the data, its
                // size and the magic.
                const size_t magicSize = std::strlen(vst3PrivateDataMagic);
                if (block.getSize() >= magicSize + 16
                    && std::memcmp((const char*) block.getData() + block.getSize() - magicSize, vst3PrivateDataMagic, magicSize) == 0)
                {
                    juce::uint64 privateSize = 0;
                    std::memcpy(&privateSize, (const char*) block.getData() + block.getSize() - magicSize - 8, 8);
                    if (privateSize + magicSize + 16 > block.getSize())
                        return {};
                    block.setSize(block.getSize() - (size_t) privateSize - magicSize - 16);
                }
                break;
            }
            case Format::lv2:
            {
                instance.getStateInformation(block);
                const auto text = block.toString();
                const auto value = text.fromFirstOccurrenceOf(lv2StateKey, false, false)
                                       .fromFirstOccurrenceOf("\"", false, false)
                                       .upToFirstOccurrenceOf("\"", false, false);
                block.reset();
                if (value.isEmpty() || !block.fromBase64Encoding(value))
                    return {};
                break;
            }
        }
        const auto* bytes = static_cast<const char*>(block.getData());
        return std::vector<char>(bytes, bytes + block.getSize());
    }

    // Hands the plug-in a state in the form each format's host keeps it: a chunk,
    // a VST3 component state, or the property of an LV2 state.
    static void setRawState(Format format, juce::AudioPluginInstance& instance, const std::vector<char>& state)
    {
        const juce::MemoryBlock bytes(state.data(), state.size());
        switch (format)
        {
            case Format::vst2:
                juce::VSTPluginFormat::setChunkData(&instance, bytes.getData(), (int) bytes.getSize(), false);
                break;
            case Format::vst3:
            {
                juce::XmlElement xml("VST3PluginState");
                xml.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary(xml, block);
                instance.setStateInformation(block.getData(), (int) block.getSize());
                break;
            }
            case Format::lv2:
            {
                // The instance's own state with the plug-in's part replaced.
                juce::MemoryBlock block;
                instance.getStateInformation(block);
                const auto text = block.toString();
                const auto start = text.indexOf(lv2StateKey);
                const auto open = text.indexOf(start, "\"");
                const auto close = text.indexOf(open + 1, "\"");
                ASSERT_TRUE(start >= 0 && open > start && close > open) << "no plug-in state in the LV2 state:\n" << text;
                const auto changed = text.substring(0, open + 1) + bytes.toBase64Encoding() + text.substring(close);
                instance.setStateInformation(changed.toRawUTF8(), (int) changed.getNumBytesAsUTF8());
                break;
            }
        }
    }

    static Rendering render(juce::AudioPluginInstance& instance)
    {
        Rendering result;
        result.channels.assign((size_t) numOutputChannels, {});
        const auto sequence = testSequence();
        juce::AudioBuffer<float> buffer(std::max(numOutputChannels, instance.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < sequenceFrames; start += blockSize)
        {
            buffer.clear();
            midi.clear();
            for (const auto& event : sequence)
                if (event.frame >= start && event.frame < start + blockSize)
                    midi.addEvent(event.message, event.frame - start);
            instance.processBlock(buffer, midi);
            for (int c = 0; c < numOutputChannels; ++c)
                result.channels[(size_t) c].insert(result.channels[(size_t) c].end(), buffer.getReadPointer(c),
                                                    buffer.getReadPointer(c) + blockSize);
        }
        return result;
    }

    vst2host::Installation installation;
    std::string alphaPath;
    std::string betaPath;
    juce::VSTPluginFormat vst2;
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
};

//==============================================================================
TEST_F(FormatHost, EveryFormatShowsTheSameInstrument)
{
    std::vector<juce::String> referenceParameters, referencePrograms;
    for (const auto format : allFormats)
    {
        SCOPED_TRACE(nameOf(format));
        auto instance = open(format);
        ASSERT_NE(instance, nullptr);

        const auto description = instance->getPluginDescription();
        EXPECT_EQ(description.name, "KX-17");
        EXPECT_EQ(description.manufacturerName, "Vostrel");
        EXPECT_TRUE(description.isInstrument);
        EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
        EXPECT_EQ(instance->getTotalNumOutputChannels(), numOutputChannels);
        EXPECT_TRUE(instance->acceptsMidi());
        EXPECT_FALSE(instance->producesMidi());

        // VST3 names its buses; the others say at least how the channels pair up.
        juce::StringArray busNames;
        for (int bus = 0; bus < instance->getBusCount(false); ++bus)
        {
            EXPECT_EQ(instance->getBus(false, bus)->getNumberOfChannels(), 2) << "bus " << bus;
            busNames.add(instance->getBus(false, bus)->getName());
        }
        EXPECT_EQ(instance->getBusCount(false), numOutputBuses) << busNames.joinIntoString(", ");
        if (format == Format::vst3)
        {
            for (int bus = 0; bus < busNames.size(); ++bus)
                EXPECT_EQ(busNames[bus], "Output " + juce::String(bus + 1));
        }

        // The instrument's parameters, in the same order where the format has an
        // order (LV2 parameters have none: the host lists them by name); a wrapper
        // may add its own (bypass, program) after them.
        std::vector<juce::String> names;
        for (auto* parameter : instance->getParameters())
            if (parameter != instance->getBypassParameter())
                names.push_back(parameter->getName(256));
        ASSERT_GE(names.size(), (size_t) numParameters);
        if (format == Format::lv2)
        {
            auto expected = referenceParameters;
            std::sort(expected.begin(), expected.end());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected);
        }
        else
        {
            names.resize(numParameters);
            if (referenceParameters.empty())
                referenceParameters = names;
            EXPECT_EQ(names, referenceParameters);
        }

        // The library's instruments are the programs. (An LV2 host lists the
        // presets the bundle's description names, written when it was built.)
        if (format != Format::lv2)
        {
            std::vector<juce::String> programs;
            for (int i = 0; i < instance->getNumPrograms(); ++i)
                programs.push_back(instance->getProgramName(i));
            if (format == Format::vst2)
                referencePrograms = programs;
            EXPECT_EQ(programs, referencePrograms);
        }
    }
    EXPECT_EQ(referenceParameters.front(), "Gain");
    EXPECT_EQ(referencePrograms, (std::vector<juce::String> { "Alpha", "Beta" }));
}

// A second VST 2 instance and the VST3 build, each new in the same process,
// render the same MIDI exactly as the first VST 2 instance does.
TEST_F(FormatHost, SameMidiGivesTheSameOutputInVst2AndVst3)
{
    auto reference = open(Format::vst2);
    ASSERT_NE(reference, nullptr);
    const auto expected = render(*reference);
    // Both groups sound, each on its own bus.
    EXPECT_GT(expected.peak(0), 0.01f);
    EXPECT_GT(expected.peak(2), 0.01f);
    EXPECT_EQ(expected.peak(4), 0.0f);

    for (const auto format : { Format::vst2, Format::vst3 })
    {
        SCOPED_TRACE(nameOf(format));
        auto instance = open(format);
        ASSERT_NE(instance, nullptr);
        const auto failed = compare(expected, render(*instance));
        EXPECT_TRUE(failed.empty()) << failed;
    }
}

TEST_F(FormatHost, SameMidiGivesTheSameOutputInLv2)
{
    auto reference = open(Format::vst2);
    ASSERT_NE(reference, nullptr);
    const auto expected = render(*reference);
    auto instance = open(Format::lv2);
    ASSERT_NE(instance, nullptr);
    const auto failed = compare(expected, render(*instance));
    EXPECT_TRUE(failed.empty()) << failed;
}

TEST_F(FormatHost, StateTravelsFromVst2ThroughVst3AndLv2BackToVst2)
{
    // The VST 2 instance gets settings of its own from the host's controls.
    auto first = open(Format::vst2);
    ASSERT_NE(first, nullptr);
    const auto defaults = rawState(Format::vst2, *first);
    auto& parameters = first->getParameters();
    for (const int index : { 0, 5, 20, 40, 60 })
        parameters[index]->setValue(0.3f + 0.01f * (float) index);
    const auto saved = rawState(Format::vst2, *first);
    ASSERT_NE(saved, defaults) << "the controls changed nothing";
    // By name (an LV2 host lists the parameters in an order of its own), as the host
    // shows them and as the plug-in writes them out.
    struct Shown
    {
        float value;
        juce::String text;
    };
    std::map<juce::String, Shown> values;
    for (int i = 0; i < numParameters; ++i)
        values[parameters[i]->getName(256)] = { parameters[i]->getValue(), parameters[i]->getCurrentValueAsText() };

    std::vector<char> state = saved;
    for (const auto format : { Format::vst3, Format::lv2, Format::vst2 })
    {
        SCOPED_TRACE(nameOf(format));
        auto instance = open(format);
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(rawState(format, *instance), state);
        setRawState(format, *instance, state);
        // An LV2 plug-in tells its host of the values beside the next block.
        if (format == Format::lv2)
        {
            juce::AudioBuffer<float> silence(std::max(numOutputChannels, instance->getTotalNumOutputChannels()), blockSize);
            juce::MidiBuffer none;
            silence.clear();
            instance->processBlock(silence, none);
        }
        // The host shows the restored values as soon as the restore returns.
        int compared = 0;
        for (auto* parameter : instance->getParameters())
        {
            const auto name = parameter->getName(256);
            const auto found = values.find(name);
            if (found == values.end())
                continue;
            ++compared;
            // An LV2 host maps a value onto its range in steps of its own: there
            // the plain value is what counts.
            if (format == Format::lv2 && !parameter->isBoolean())
            {
                const float expected = found->second.text.getFloatValue();
                const float shown = parameter->getText(parameter->getValue(), 256).getFloatValue();
                EXPECT_NEAR(shown, expected, 1e-4f * std::max(1.0f, std::fabs(expected))) << name;
            }
            else
                EXPECT_NEAR(parameter->getValue(), found->second.value, 1e-6f) << name;
        }
        EXPECT_EQ(compared, numParameters);
        EXPECT_EQ(rawState(format, *instance), state) << "a save right after the restore returns it";
        state = rawState(format, *instance);
    }
    EXPECT_EQ(state, saved);
}
} // namespace
