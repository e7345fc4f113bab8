#pragma once

#include <functional>
#include <string>

namespace platform
{
// A shared advisory lock on a lock file, which the system lets go of when its process
// ends, so a crash leaves no stale hold. Taking one marks the file used now (its
// modification time). An exclusive holder may delete the file: takers then open the
// new one instead of holding a lock nobody else can see.
class SharedFileLock
{
public:
    SharedFileLock() = default;
    SharedFileLock(SharedFileLock&& other) noexcept;
    SharedFileLock& operator=(SharedFileLock&& other) noexcept;
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;
    ~SharedFileLock();

    // Takes a shared hold through path, creating the file if need be, and releases any
    // hold this one had. Waits only while an exclusive holder has it. Returns an empty
    // string, or why the file cannot be made or locked.
    std::string take(const std::string& path);

    bool isHeld() const noexcept { return descriptor >= 0; }
    void release() noexcept;

    // Runs remove under the sole hold of path, then deletes path, when nobody holds it;
    // false, without running remove, when somebody does.
    static bool removeIfUnheld(const std::string& path, const std::function<void()>& remove);

private:
    int descriptor = -1;
};
} // namespace platform
