#include "import/ImportLease.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kx17
{
namespace
{
// A removal deletes the lock file it held; whoever opened that file meanwhile holds a
// lock nobody else can see and opens the new one instead. Bounded, though each retry
// needs a removal to come between.
constexpr int maximumAttempts = 16;

int openLockFile(const juce::File& lockFile)
{
    int fd = -1;
    do
        fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

// Whether fd is still the file at lockFile's path, not one a removal has deleted.
bool stillNamed(int fd, const juce::File& lockFile)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(lockFile.getFullPathName().toRawUTF8(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
} // namespace

ImportLease::ImportLease(ImportLease&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

ImportLease& ImportLease::operator=(ImportLease&& other) noexcept
{
    if (this != &other)
    {
        release();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

ImportLease::~ImportLease() { release(); }

void ImportLease::release() noexcept
{
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
}

juce::Result ImportLease::take(const juce::File& lockFile, ImportLease& lease)
{
    lease.release();
    for (int attempt = 0; attempt < maximumAttempts; ++attempt)
    {
        const int fd = openLockFile(lockFile);
        if (fd < 0)
            return juce::Result::fail(lockFile.getFullPathName() + ": " + juce::String(std::strerror(errno)));
        if (lockDescriptor(fd, LOCK_SH) != 0)
        {
            const int error = errno;
            ::close(fd);
            return juce::Result::fail(lockFile.getFullPathName() + ": cannot be locked (" + juce::String(std::strerror(error)) + ")");
        }
        if (stillNamed(fd, lockFile))
        {
            // The last use, which pruning reads: the clock's own nanoseconds, as the
            // file system would round the time it takes itself to its tick.
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            const struct timespec times[2] { now, now };
            ::futimens(fd, times);
            lease.descriptor = fd;
            return juce::Result::ok();
        }
        ::close(fd);
    }
    return juce::Result::fail(lockFile.getFullPathName() + ": removed again at every try");
}

bool ImportLease::removeIfUnheld(const juce::File& lockFile, const std::function<void()>& remove)
{
    const int fd = openLockFile(lockFile);
    if (fd < 0)
        return false;
    bool removed = false;
    if (lockDescriptor(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, lockFile))
    {
        remove();
        // Deleted while still held: a taker waiting on this file sees it is gone.
        ::unlink(lockFile.getFullPathName().toRawUTF8());
        removed = true;
    }
    ::close(fd);
    return removed;
}
} // namespace kx17
