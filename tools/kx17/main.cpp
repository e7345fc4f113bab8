// kx17: the command-line side of the KX-17 instrument.

#include "PluginIdentity.h"
#include "kx17/Commands.h"

#include <cstdio>
#include <string_view>

namespace
{
void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: kx17 COMMAND [ARGUMENTS]\n"
                 "       kx17 --help | --version\n"
                 "\n"
                 "Tools for the %s sample-playback instrument.\n"
                 "\n"
                 "Commands:\n",
                 PluginIdentity::name);
    // Each command from kx17::commands() gets a line with its name padded to 10 columns and its
    // summary.
    for (const auto& command : kx17::commands())
        std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
    std::fprintf(out,
                 "\n"
                 "Options:\n"
                 "  --help     show this help and exit (kx17 COMMAND --help for a command)\n"
                 "  --version  print the version and exit\n");
}
} // namespace

int main(int argc, char** argv)
{
    // With no command, usage goes to stderr and the status is 2, as for other usage errors.
    if (argc < 2)
    {
        printUsage(stderr);
        return 2;
    }

    // Only argv[1] is tested for the global options; later arguments belong to the command.
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help")
    {
        printUsage(stdout);
        return 0;
    }
    if (name == "--version")
    {
        std::printf("%s %s\n", PluginIdentity::name, PluginIdentity::versionString);
        return 0;
    }

    // The command receives the arguments after its name, and its return value becomes the exit
    // status.
    for (const auto& command : kx17::commands())
        if (name == command.name)
            return command.run(kx17::Arguments(argv + 2, argv + argc));

    // An unknown command is a usage error, status 2.
    std::fprintf(stderr, "kx17: unknown command '%s' (see kx17 --help)\n", argv[1]);
    return 2;
}
