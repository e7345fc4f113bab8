#pragma once

// Each test process gets a home folder of its own in the temporary folder, in place
// of the one CTest hands to all tests (or the user's own). The processor keeps its
// settings file (with the remembered instrument folder) below the home folder, and
// tests running in parallel must not find each other's libraries there.
//
// Including this header registers the folder for the whole test program: it is made
// before the first test and removed after the last.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace testhome
{
class PrivateHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string parent = std::filesystem::temp_directory_path().string();
        std::string pattern = parent + "/kx17-home-" + std::to_string(::getpid()) + "-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a home folder in " << parent;
        folder = pattern;
        ::setenv("HOME", folder.c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

inline ::testing::Environment* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);
} // namespace testhome
