#include "Commands.h"

namespace kx17
{
// Add a command: declare its run function here and list it below.

const std::vector<Command>& commands()
{
    static const std::vector<Command> all {
    };
    return all;
}
} // namespace kx17
