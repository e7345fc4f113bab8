// kx17: the command-line side of the KX-17 instrument.

#include "PluginIdentity.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{
void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: kx17 [--help] [--version]\n"
                 "\n"
                 "Tools for the %s sample-playback instrument.\n"
                 "\n"
                 "Options:\n"
                 "  --help       show this help and exit\n"
                 "  --version    print the version and exit\n",
                 PluginIdentity::name);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        printUsage(stderr);
        return 2;
    }

    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
    {
        printUsage(stdout);
        return 0;
    }
    if (command == "--version")
    {
        std::printf("%s %s\n", PluginIdentity::name, PluginIdentity::versionString);
        return 0;
    }

    std::fprintf(stderr, "kx17: unknown command '%s' (see kx17 --help)\n", argv[1]);
    return 2;
}
