#pragma once

#include <string>
#include <vector>

// Each kx17 command takes its own arguments (without the command name) and
// returns the process exit code: 0 on success, 1 when the work failed, 2 for a
// usage error. Errors go to standard error as one line each.
namespace kx17
{
using Arguments = std::vector<std::string>;

struct Command
{
    const char* name;
    const char* summary;
    int (*run)(const Arguments& arguments);
};

// The commands kx17 knows, in the order --help lists them.
const std::vector<Command>& commands();

// Each command's run function, defined in its own file.
int runImport(const Arguments& arguments);
int runInfo(const Arguments& arguments);
int runPack(const Arguments& arguments);
int runRender(const Arguments& arguments);
int runSnapshot(const Arguments& arguments);
} // namespace kx17
