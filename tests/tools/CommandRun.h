/*
 * Runs the kx17 command with a given name in-process, with gtest capturing what it prints to
 * stdout and stderr, and returns the status with both texts. The status stays -1 when no command
 * has that name.
 */
#pragma once

// Runs one kx17 command in-process and keeps what it printed.

#include "kx17/Commands.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

struct CommandRun
{
    int status = -1;
    std::string out, err;
};

inline CommandRun runCommand(const char* name, const kx17::Arguments& arguments)
{
    CommandRun run;
    for (const auto& command : kx17::commands())
        if (std::string_view(command.name) == name)
        {
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            run.status = command.run(arguments);
            run.out = ::testing::internal::GetCapturedStdout();
            run.err = ::testing::internal::GetCapturedStderr();
        }
    return run;
}

// Full path as a std::string, the form command arguments take.
inline std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }
