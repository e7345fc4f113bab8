#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kx17
{
// A hold on one import of the cache, kept by whoever plays from it: a plug-in
// instance in any process, or a build that is making it. While one is held the cache
// never removes that import. It is a shared advisory lock on the import's lock file,
// which the system lets go of when its process ends, so a crash leaves no stale
// hold. Taking one marks the import used now (the lock file's modification time).
class ImportLease
{
public:
    ImportLease() = default;
    ImportLease(ImportLease&& other) noexcept;
    ImportLease& operator=(ImportLease&& other) noexcept;
    ImportLease(const ImportLease&) = delete;
    ImportLease& operator=(const ImportLease&) = delete;
    ~ImportLease();

    // A shared hold through lockFile, created if need be. Waits only while a removal
    // holds it, which is brief. Fails when the file cannot be made or locked.
    static juce::Result take(const juce::File& lockFile, ImportLease& lease);

    bool isHeld() const noexcept { return descriptor >= 0; }
    void release() noexcept;

    // Runs remove under the sole hold of lockFile, then deletes lockFile, when nobody
    // holds it; false, without running remove, when somebody does.
    static bool removeIfUnheld(const juce::File& lockFile, const std::function<void()>& remove);

private:
    int descriptor = -1;
};
} // namespace kx17
