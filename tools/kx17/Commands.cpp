#include "Commands.h"

namespace kx17
{
// Add a command: declare its run function in Commands.h and list it below.
const std::vector<Command>& commands()
{
    static const std::vector<Command> all {
        { "import", "write an instrument that plays a preset of a SoundFont 2 file", runImport },
        { "info", "print what an instrument file holds and how it loads", runInfo },
        { "pack", "write an instrument file from a JSON description", runPack },
        { "render", "render a MIDI file through an instrument to a WAVE file", runRender },
        { "snapshot", "draw an instrument's player window to a PNG file", runSnapshot },
    };
    return all;
}
} // namespace kx17
