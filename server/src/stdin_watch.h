#pragma once

#include <functional>

namespace kestrune::server {

// Watches the process's standard input on a thread of its own with a plain blocking read (no
// poll or epoll, so that it works alike on Linux and Windows) and calls onClosed once, from that
// thread, when the input reaches its end or a read fails. Whatever is read is thrown away.
// A program that starts the server holds the write end of a pipe to this input and never writes
// to it; when that program ends in any way (exit, SIGTERM, SIGKILL, a crash) the system closes
// its end and the read here returns end of file.
// The thread is detached: it may still be blocked in its read when the process exits.
void watchStdinForClose(std::function<void()> onClosed);

} // namespace kestrune::server
