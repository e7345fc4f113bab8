/*
 * Splits a command's arguments into a help request, named options and positionals, then answers
 * queries on them. CommandInterface wraps the parse: a parse failure prints a "kx17 NAME:" line
 * plus the usage line and yields 2, and help prints the help text and yields 0. A command calls
 * CommandInterface::parse first and returns any status it gives. Otherwise it reads the result
 * through has, value, text and argument.
 */
#include "kx17/CommandLine.h"

#include <algorithm>
#include <cstdio>

namespace kx17
{
namespace
{
juce::String shown(std::string_view view)
{
    // The length is passed explicitly because a string_view need not end in a null.
    return juce::String::fromUTF8(view.data(), static_cast<int>(view.size()));
}
} // namespace

juce::Result CommandLine::parse(const Arguments& arguments, std::span<const Option> options, CommandLine& out)
{
    // The result is built in a local, so on failure out keeps whatever it held before.
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        // Help stops the scan where it is met. "--zoom -h" fails on the unknown option, while "-h
        // --zoom" gives help.
        if (argument == "-h" || argument == "--help")
        {
            out = CommandLine();
            out.help = true;
            return juce::Result::ok();
        }
        if (argument == "--")
        {
            // After "--" everything is positional, even "-h".
            line.positionals.insert(line.positionals.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    arguments.end());
            break;
        }
        // A lone "-" and anything not starting with '-' are positionals.
        if (argument.size() < 2 || argument.front() != '-')
        {
            line.positionals.push_back(argument);
            continue;
        }

        std::string_view typed = argument;
        std::optional<std::string> inlineValue;
        // Only long names split at '='. "--size=300x120" gives "--size" with value "300x120",
        // while "-o=x" is looked up whole and refused.
        if (const auto equals = typed.find('='); typed.starts_with("--") && equals != std::string_view::npos)
        {
            inlineValue = std::string(typed.substr(equals + 1));
            typed = typed.substr(0, equals);
        }
        const auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) {
            // An empty shortName is skipped so it never matches.
            return typed == o.name || (!o.shortName.empty() && typed == o.shortName);
        });
        if (option == options.end())
            return juce::Result::fail("unknown option " + shown(argument));
        if (!option->takesValue && inlineValue)
            return juce::Result::fail(shown(typed) + " takes no value");
        // The next argument is taken even if it starts with '-', so "-o --embed" sets the output
        // to "--embed".
        if (option->takesValue && !inlineValue && i + 1 >= arguments.size())
            return juce::Result::fail(shown(typed) + " needs a value");

        std::string value;
        if (option->takesValue)
            value = inlineValue ? *inlineValue : arguments[++i];
        line.given.push_back({ option->name, std::move(value) });
    }
    out = std::move(line);
    return juce::Result::ok();
}

bool CommandLine::has(std::string_view name) const
{
    return std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.name == name; });
}

std::optional<std::string> CommandLine::value(std::string_view name) const
{
    // The search runs from the end, so the last value wins: "-o a -o b" gives "b".
    const auto last = std::find_if(given.rbegin(), given.rend(), [&](const Given& g) { return g.name == name; });
    if (last == given.rend())
        return std::nullopt;
    return last->value;
}

juce::String CommandLine::text(std::string_view name) const
{
    const auto found = value(name);
    // The result is empty both when the option is absent and when it was given an empty value.
    return found ? juce::String::fromUTF8(found->c_str()) : juce::String();
}

juce::String CommandLine::argument(std::size_t index) const
{
    return index < positionals.size() ? juce::String::fromUTF8(positionals[index].c_str()) : juce::String();
}

int CommandInterface::fail(int status, const juce::String& message) const
{
    std::fprintf(stderr, "kx17 %s: %s\n", name, message.toRawUTF8());
    return status;
}

int CommandInterface::usageError(const juce::String& message) const
{
    fail(2, message);
    // Usage errors always end with status 2, whatever fail returns.
    std::fprintf(stderr, "Usage: kx17 %s %s (see kx17 %s --help)\n", name, usage, name);
    return 2;
}

std::optional<int> CommandInterface::parse(const Arguments& arguments, std::span<const Option> options,
                                           CommandLine& line) const
{
    if (auto parsed = CommandLine::parse(arguments, options, line); parsed.failed())
        return usageError(parsed.getErrorMessage());
    if (line.helpWanted())
    {
        // Help goes to standard output, unlike errors.
        std::fputs(help, stdout);
        return 0;
    }
    // nullopt tells the command to go on with its work.
    return std::nullopt;
}
} // namespace kx17
