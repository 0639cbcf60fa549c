#include "stdin_watch.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kestrune::server {

namespace {

// Reads and drops input until its end or a failure.
void readUntilClosed()
{
    char buffer[256];
    for (;;) {
#ifdef _WIN32
        if (std::fread(buffer, 1, sizeof buffer, stdin) == 0)
            return; // end of file or an error: either way the writer is gone
#else
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue; // a signal arrived; the input is still open
        return; // 0: end of file; below 0: a read error (EBADF when there is no input at all)
#endif
    }
}

} // namespace

void watchStdinForClose(std::function<void()> onClosed)
{
    std::thread([onClosed = std::move(onClosed)] {
        readUntilClosed();
        onClosed();
    }).detach();
}

} // namespace kestrune::server
