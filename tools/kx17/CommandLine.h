#pragma once

#include "kx17/Commands.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx17
{
// One option a command takes: its long name ("--output"), an optional short one
// ("-o"), and whether a value follows it.
struct Option
{
    std::string_view name;
    std::string_view shortName = {};
    bool takesValue = false;
};

// A command's arguments, split by the rules every kx17 command follows:
// - "-h" or "--help" asks for help; nothing after it is looked at.
// - "--" ends the options; everything after it, "-" and anything not starting
//   with '-' are positional arguments, in order.
// - An option that takes a value takes the next argument or, after a long name,
//   the text behind '=' ("--rate=48000", which may be empty). An option without
//   a value refuses '='.
// - An option may be given more than once: each is kept, in command-line order.
class CommandLine
{
public:
    struct Given
    {
        std::string_view name;  // the option's long name, whichever name was typed
        std::string value;
    };

    // Fails with a one-line reason on an unknown option or a missing value.
    static juce::Result parse(const Arguments& arguments, std::span<const Option> options, CommandLine& out);

    bool helpWanted() const { return help; }
    bool has(std::string_view name) const;
    // The value the option was last given, if it was given.
    std::optional<std::string> value(std::string_view name) const;
    // The same as text: empty when the option was not given.
    juce::String text(std::string_view name) const;
    // The positional argument at index as text, empty beyond the last.
    juce::String argument(std::size_t index) const;
    const std::vector<Given>& options() const { return given; }
    const std::vector<std::string>& positional() const { return positionals; }

private:
    bool help = false;
    std::vector<Given> given;
    std::vector<std::string> positionals;
};

// What a command shows its user: its help, and every failure as one line
// "kx17 NAME: message" on standard error; a usage error adds the command's usage
// line and exits 2.
struct CommandInterface
{
    const char* name;   // "render"
    const char* usage;  // what follows "kx17 NAME" on the usage line
    const char* help;   // the whole --help text

    int fail(int status, const juce::String& message) const;
    int usageError(const juce::String& message) const;

    // Parses the command's arguments. When the command ends here (a usage error,
    // reported, or help, printed) the exit status comes back.
    std::optional<int> parse(const Arguments& arguments, std::span<const Option> options, CommandLine& line) const;
};
} // namespace kx17
