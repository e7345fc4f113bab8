/*
 * Wraps POSIX file calls behind 64-bit offsets, answering null, false or -1 instead of failing
 * further. Opening for reading checks that the path names a regular file before handing the
 * descriptor to a stdio stream.
 */
#include "FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "file offsets must be 64-bit");

namespace platform
{
std::FILE* openFileUtf8(const std::string& path)
{
    if (path.empty())
        return nullptr;
    // Opened without blocking and checked before use: a named pipe or a device with
    // an instrument's name would otherwise hang the reader until someone writes to it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    // O_NONBLOCK is cleared only after the file proves regular; any failing step closes the
    // descriptor and yields null.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        ::close(descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr)
        ::close(descriptor);
    return file;
}

std::FILE* createFileUtf8(const std::string& path)
{
    if (path.empty())
        return nullptr;
    return std::fopen(path.c_str(), "wb");
}

bool seekFile(std::FILE* file, int64_t offset)
{
    if (file == nullptr || offset < 0)
        return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t tellFile(std::FILE* file)
{
    if (file == nullptr)
        return -1;
    return static_cast<int64_t>(ftello(file));
}

int64_t fileSize(std::FILE* file)
{
    const int64_t here = tellFile(file);
    // Seeks to the end to learn the length, then back; if that return seek fails, -1 comes back
    // and the position is lost.
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const int64_t size = tellFile(file);
    if (!seekFile(file, here))
        return -1;
    return size;
}
} // namespace platform
