#pragma once

namespace platform
{
// SIGINT and SIGTERM as a file descriptor an event loop can watch: a signal
// handler may do little more than write a byte, so the quit itself happens on
// the loop's own thread. The first call installs the handlers (they stay for the
// life of the process) and returns the read end, which becomes readable at each
// signal; -1 when no pipe could be made, with errno set.
int quitSignalDescriptor() noexcept;

// Empties the descriptor after its signals have been seen.
void drainQuitSignals(int descriptor) noexcept;
} // namespace platform
