/*
 * Turns kx17 render's arguments into a RenderOptions. CommandLine first splits them into options
 * and positionals against the known list. Each option's value is then checked and converted in the
 * order given, and finally the combination is checked: --library with --program, how many
 * positionals the chosen instrument source needs, and the required output. Until the final move,
 * out is left untouched on every failure; --help resets it to defaults with only help set and
 * skips all other checks.
 */
#include "kx17/RenderOptions.h"

#include "kx17/CommandLine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace kx17
{
namespace
{
// The whole text must be a base-10 integer: from_chars takes no leading '+' or space, "512x" fails
// because stop is not at the end, and a value beyond long long fails with an error code.
std::optional<long long> parseInteger(const std::string& text)
{
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber(const std::string& text)
{
    // strtod rather than from_chars: it is what the C library reads numbers with
    // everywhere else, and it knows "1e-3" and "+2" alike.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // strtod would skip leading whitespace, hence the check above. The stop must reach the end, so
    // "2s" is refused, and isfinite refuses "inf", "nan" and values that overflow to infinity.
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (stop != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::Result badValue(const juce::String& option, const std::string& value, const juce::String& expected)
{
    return juce::Result::fail("bad value '" + juce::String(value) + "' for " + option + ": " + expected);
}
} // namespace

juce::Result RenderOptions::parse(const Arguments& arguments, RenderOptions& out)
{
    // Every option listed takes a value; help is not listed here and is reported by helpWanted()
    // below.
    static constexpr Option known[] {
        { "--output", "-o", true }, { "--rate", {}, true },    { "--block", {}, true },
        { "--tail", {}, true },     { "--buses", {}, true },   { "--param", {}, true },
        { "--state", {}, true },    { "--save-state", {}, true }, { "--library", {}, true },
        { "--program", {}, true },  { "--preset", {}, true },
    };
    CommandLine line;
    if (auto parsed = CommandLine::parse(arguments, known, line); parsed.failed())
        return parsed;
    if (line.helpWanted())
    {
        out = RenderOptions();
        out.help = true;
        return juce::Result::ok();
    }

    RenderOptions options;
    const std::vector<std::string>& positional = line.positional();
    // Options are applied in the order given, so a repeated single-valued option keeps its last
    // value while --param collects every one.
    for (const auto& [name, value] : line.options())
    {
        const juce::String argument = juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
        if (argument == "--output")
        {
            if (value.empty())
                return badValue(argument, value, "a file name");
            options.outputPath = juce::String::fromUTF8(value.c_str());
        }
        else if (argument == "--rate")
        {
            // Only whole numbers are accepted, so "44100.0" is refused for its '.'.
            const auto rate = parseInteger(value);
            if (!rate || *rate < minimumRate || *rate > maximumRate)
                return badValue(argument, value, "a whole number of Hz from 8000 to 384000");
            options.sampleRate = static_cast<int>(*rate);
        }
        else if (argument == "--block")
        {
            const auto block = parseInteger(value);
            if (!block || *block < minimumBlock || *block > maximumBlock)
                return badValue(argument, value, "a whole number of samples from 1 to 8192");
            options.blockSize = static_cast<int>(*block);
        }
        else if (argument == "--tail")
        {
            // Unlike --rate, this takes any finite decimal, for example "1e-3" or "+2".
            const auto tail = parseNumber(value);
            if (!tail || *tail < 0.0 || *tail > maximumTailSeconds)
                return badValue(argument, value, "seconds from 0 to 600");
            options.tailSeconds = *tail;
        }
        else if (argument == "--buses")
        {
            // '1' sets allBuses back to false, so the last --buses given decides.
            if (value == "all")
                options.allBuses = true;
            else if (value == "1")
                options.allBuses = false;
            else
                return badValue(argument, value, "'all' (every bus) or '1' (the main bus)");
        }
        else if (argument == "--preset")
            options.presetText = juce::String::fromUTF8(value.c_str());
        else if (argument == "--state" || argument == "--save-state" || argument == "--library")
        {
            if (value.empty())
                return badValue(argument, value, argument == "--library" ? "a folder" : "a file name");
            const auto text = juce::String::fromUTF8(value.c_str());
            (argument == "--state" ? options.statePath : argument == "--save-state" ? options.saveStatePath : options.libraryFolder) = text;
        }
        else if (argument == "--program")
        {
            const auto program = parseInteger(value);
            // The upper bound keeps the value within int for the cast below; the library's real
            // program count is checked only after it has been scanned.
            if (!program || *program < 0 || *program > 1000000)
                return badValue(argument, value, "a program number counting from 0");
            options.program = static_cast<int>(*program);
        }
        else if (argument == "--param")
        {
            // The name may hold '=' itself; the value never does.
            const auto equals = value.rfind('=');
            // The last '=' splits the pair: "Mix=Wet=0.5" gives the name "Mix=Wet" and the value
            // 0.5. An '=' at position 0 would leave an empty name and is refused.
            const auto number = equals == std::string::npos ? std::nullopt : parseNumber(value.substr(equals + 1));
            if (equals == std::string::npos || equals == 0 || !number)
                return badValue(argument, value, "NAME=VALUE with a number as VALUE");
            options.parameters.push_back({ juce::String::fromUTF8(value.substr(0, equals).c_str()), *number });
        }
    }

    // The instrument comes from the command line, a library program, or a saved state.
    if (options.libraryFolder.isNotEmpty() != (options.program >= 0))
        return juce::Result::fail("--library and --program go together");
    // One positional (the MIDI file) with --library, or with --state and fewer than two
    // positionals; two otherwise. For example, --state s.chunk a.mid wants 1, while --state
    // s.chunk piano.ose a.mid wants 2 and loads piano.ose before applying the state.
    const std::size_t wanted = (options.libraryFolder.isNotEmpty() || (options.statePath.isNotEmpty() && positional.size() < 2)) ? 1 : 2;
    if (positional.size() < wanted)
        return juce::Result::fail(wanted == 2 ? "needs an instrument file and a MIDI file" : "needs a MIDI file");
    // positional[wanted] is the first argument beyond those needed.
    if (positional.size() > wanted)
        return juce::Result::fail("unexpected argument '" + juce::String(positional[wanted]) + "'");
    if (options.outputPath.isEmpty())
        return juce::Result::fail("needs an output file: -o OUT.wav");

    // --preset is only kept when an instrument file came from the positionals.
    if (wanted == 2)
        options.instrumentPath = juce::String::fromUTF8(positional[0].c_str());
    else if (options.presetText.isNotEmpty())
        return juce::Result::fail("--preset goes with a SoundFont file");
    // The MIDI file is always the last positional.
    options.midiPath = juce::String::fromUTF8(positional[wanted - 1].c_str());
    out = std::move(options);
    return juce::Result::ok();
}
} // namespace kx17
