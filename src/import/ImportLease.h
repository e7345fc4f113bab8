#pragma once

#include "SharedFileLock.h"
#include <juce_core/juce_core.h>

#include <functional>

namespace kx17
{
// A hold on one import of the cache, kept by whoever plays from it: a plug-in
// instance in any process, or a build that is making it. While one is held the cache
// never removes that import. Taking one marks the import used now, which pruning reads.
class ImportLease
{
public:
    // A shared hold through lockFile, created if need be. Waits only while a removal
    // holds it, which is brief. Fails when the file cannot be made or locked.
    static juce::Result take(const juce::File& lockFile, ImportLease& lease)
    {
        const auto failure = lease.lock.take(lockFile.getFullPathName().toStdString());
        return failure.empty() ? juce::Result::ok() : juce::Result::fail(juce::String::fromUTF8(failure.c_str()));
    }

    bool isHeld() const noexcept { return lock.isHeld(); }
    void release() noexcept { lock.release(); }

    // Runs remove under the sole hold of lockFile, then deletes lockFile, when nobody
    // holds it; false, without running remove, when somebody does.
    static bool removeIfUnheld(const juce::File& lockFile, const std::function<void()>& remove)
    {
        return platform::SharedFileLock::removeIfUnheld(lockFile.getFullPathName().toStdString(), remove);
    }

private:
    platform::SharedFileLock lock;
};
} // namespace kx17
