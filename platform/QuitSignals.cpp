/*
 * Installs SIGINT and SIGTERM handlers once per process; each writes one byte to a non-blocking
 * pipe whose read end an event loop watches.
 */
#include "QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform
{
namespace
{
int pipeEnds[2] = { -1, -1 };

void onQuitSignal(int)
{
    // The write may change errno, so it is restored for the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already tells the loop to quit.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

int installHandlers() noexcept
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGINT, SIGTERM })
        ::sigaction(signal, &action, nullptr);
    return pipeEnds[0];
}
} // namespace

int quitSignalDescriptor() noexcept
{
    static std::once_flag installed;
    static int descriptor = -1;
    std::call_once(installed, [] { descriptor = installHandlers(); });
    return descriptor;
}

void drainQuitSignals(int descriptor) noexcept
{
    char bytes[64];
    // Both pipe ends are non-blocking, so read returns -1 once the pipe is empty and the loop
    // ends.
    while (::read(descriptor, bytes, sizeof bytes) > 0)
    {
    }
}
} // namespace platform
