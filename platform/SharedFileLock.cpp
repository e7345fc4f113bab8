#include "SharedFileLock.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform
{
namespace
{
// A removal deletes the lock file it held; whoever opened that file meanwhile holds a
// lock nobody else can see and opens the new one instead. Bounded, though each retry
// needs a removal to come between.
constexpr int maximumAttempts = 16;

int openLockFile(const std::string& path)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int lockDescriptor(int fd, int operation)
{
    int result = -1;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// Whether fd is still the file at path, not one a removal has deleted.
bool stillNamed(int fd, const std::string& path)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}
} // namespace

SharedFileLock::SharedFileLock(SharedFileLock&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

SharedFileLock& SharedFileLock::operator=(SharedFileLock&& other) noexcept
{
    if (this != &other)
    {
        release();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

SharedFileLock::~SharedFileLock() { release(); }

void SharedFileLock::release() noexcept
{
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
}

std::string SharedFileLock::take(const std::string& path)
{
    release();
    for (int attempt = 0; attempt < maximumAttempts; ++attempt)
    {
        const int fd = openLockFile(path);
        if (fd < 0)
            return path + ": " + std::strerror(errno);
        if (lockDescriptor(fd, LOCK_SH) != 0)
        {
            const int error = errno;
            ::close(fd);
            return path + ": cannot be locked (" + std::strerror(error) + ")";
        }
        if (stillNamed(fd, path))
        {
            // The last use, which pruning reads: the clock's own nanoseconds, as the
            // file system would round the time it takes itself to its tick.
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            const struct timespec times[2] { now, now };
            ::futimens(fd, times);
            descriptor = fd;
            return {};
        }
        ::close(fd);
    }
    return path + ": removed again at every try";
}

bool SharedFileLock::removeIfUnheld(const std::string& path, const std::function<void()>& remove)
{
    const int fd = openLockFile(path);
    if (fd < 0)
        return false;
    bool removed = false;
    if (lockDescriptor(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path))
    {
        remove();
        // Deleted while still held: a taker waiting on this file sees it is gone.
        ::unlink(path.c_str());
        removed = true;
    }
    ::close(fd);
    return removed;
}
} // namespace platform
