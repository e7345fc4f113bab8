#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform
{
// Buffered binary file streams with 64-bit positions. Paths are UTF-8 text; this is
// the one place that turns them into whatever the system's open call wants.

// Opens the regular file at the UTF-8 path for binary reading. Null when it cannot
// be opened or is not a regular file (a folder, a named pipe, a device).
std::FILE* openFileUtf8(const std::string& path);

// Opens (creating or truncating) the file at the UTF-8 path for binary writing.
std::FILE* createFileUtf8(const std::string& path);

// Moves to an absolute byte offset. False for a negative offset or a failed seek.
bool seekFile(std::FILE* file, int64_t offset);

// The current byte offset, or -1 when it cannot be told.
int64_t tellFile(std::FILE* file);

// The file's length in bytes, or -1 when it cannot be told. Keeps the current
// position.
int64_t fileSize(std::FILE* file);

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// An owned stream, closed when it goes away.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
} // namespace platform
