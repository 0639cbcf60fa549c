/*
 * Finds programs and runs them as child processes with a time limit, collecting what they print.
 * runProcess() spawns the child with both output streams on pipes, polls these until both end or
 * the deadline passes, then reaps the child. It does no PATH search itself, so a bare name should
 * go through findProgram() first.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

namespace kestrune::server {

std::string findProgram(const std::string& program)
{
    auto executable = [](const std::string& path) {
        struct stat info {};
        // Directories can pass the X_OK test as well, hence the regular file check.
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos)
        return executable(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (executable(candidate))
            return candidate;
    }
    return {};
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of other children; one holding a write end would delay
    // end of file here. The dup2 copies made below lose the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write ends are closed next, since the pipes would never report end of file
    // while it held them.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        if (::poll(fds, 2, int(left.count())) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll() skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            } else if (i == 0) {
                // Errors past the cap are still read but dropped, so the child does not block on a
                // full pipe. The cap is tested before appending, so the text can end up to one
                // buffer longer.
                result.output.append(buffer, size_t(n));
            } else if (result.errors.size() < 65536) {
                result.errors.append(buffer, size_t(n));
            }
        }
    }
    // The kill comes before waitpid(), which would otherwise wait for a child that is still
    // running.
    if (result.timedOut)
        ::kill(pid, SIGKILL);
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, as after a timeout, has no exit status, so exitCode keeps its
    // initial value.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace kestrune::server
