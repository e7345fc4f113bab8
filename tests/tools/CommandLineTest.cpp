/*
 * Checks how kx17::CommandLine splits arguments against one fixed option table: a table of
 * argument lists, each with the text parsed() writes for it, and a check that a repeated option's
 * value is the last one given.
 */
#include "kx17/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using kx17::CommandLine;

// --output, also -o, takes a value, --rate has no short name and takes a value, and --embed is a
// flag.
constexpr kx17::Option options[] { { "--output", "-o", true }, { "--rate", {}, true }, { "--embed" } };

// What a parse gave, written out: options as NAME=VALUE (NAME alone for a flag),
// then the positional arguments; or the failure's message.
std::string parsed(const kx17::Arguments& arguments)
{
    CommandLine line;
    // A failure is reported before help is looked at; the cases below show that whichever of
    // --help and an unknown option comes first decides the result.
    if (const auto result = CommandLine::parse(arguments, options, line); result.failed())
        return "error: " + result.getErrorMessage().toStdString();
    if (line.helpWanted())
        return "help";
    std::string text;
    for (const auto& given : line.options())
        text += std::string(given.name) + (given.name == "--embed" ? "" : "=" + given.value) + " ";
    text += "|";
    for (const auto& argument : line.positional())
        text += " " + argument;
    return text;
}

TEST(CommandLineTest, EveryCommandSplitsItsArgumentsByTheSameRules)
{
    struct Case
    {
        kx17::Arguments arguments;
        std::string gives;
    };
    const Case cases[] {
        { {}, "|" },
        { { "a", "b" }, "| a b" },
        { { "--output", "x", "a" }, "--output=x | a" },
        { { "-o", "x" }, "--output=x |" },
        { { "--output=x" }, "--output=x |" },
        { { "--output=" }, "--output= |" },
        { { "--output=a=b" }, "--output=a=b |" },
        { { "--output", "--rate" }, "--output=--rate |" },    // a value may look like an option
        { { "--rate", "1", "--rate=2" }, "--rate=1 --rate=2 |" },
        { { "--embed", "a" }, "--embed | a" },
        { { "-", "--", "--embed", "-o" }, "| - --embed -o" },
        { { "" }, "| " },
        { { "a", "--help", "--bogus" }, "help" },
        { { "-h" }, "help" },
        { { "--bogus", "--help" }, "error: unknown option --bogus" },
        { { "-x" }, "error: unknown option -x" },
        { { "-o=x" }, "error: unknown option -o=x" },             // '=' only after a long name
        { { "--embed=1" }, "error: --embed takes no value" },
        { { "--output" }, "error: --output needs a value" },
        { { "a", "-o" }, "error: -o needs a value" },
    };
    // Each case's arguments are echoed in brackets on failure, so an empty argument shows as [].
    for (const auto& c : cases)
    {
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(parsed(c.arguments), c.gives) << shown;
    }
}

TEST(CommandLineTest, ValueIsTheLastGiven)
{
    CommandLine line;
    // "-o a" then "--output=b" set the same option, and value() returns the later "b".
    ASSERT_TRUE(CommandLine::parse({ "-o", "a", "--output=b", "--embed" }, options, line).wasOk());
    EXPECT_EQ(line.value("--output"), "b");
    // An option never given has no value and does not count as present.
    EXPECT_EQ(line.value("--rate"), std::nullopt);
    EXPECT_TRUE(line.has("--embed"));
    EXPECT_FALSE(line.has("--rate"));
}
} // namespace
