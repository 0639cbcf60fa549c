/*
 * Finds a program on disk and runs it without a shell, capturing its standard output and standard
 * error under one time limit. The code has a Windows and a POSIX half with the same interface. A
 * caller normally resolves a name with findProgram first and passes the result to runProcess,
 * which doesn't search PATH on POSIX. Both pipes are drained while the child runs, because a child
 * that fills an unread pipe would block. A result with started false means that nothing ran.
 */
#include "base/process_runner.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kestrune::server {

namespace {

#ifdef _WIN32
constexpr char pathSeparator = ';';

// Declared ahead of its definition because executable() needs it.
std::wstring wide(const std::string& text);

// Windows has no execute permission bit to test, so any existing path that isn't a folder counts.
bool executable(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names a program may have on Windows: as given, or with one of PATHEXT's endings.
std::vector<std::string> spellings(const std::string& program)
{
    std::vector<std::string> names{program};
    const size_t dot = program.rfind('.');
    // A dot after the last folder separator means the name already has an ending: "tool.exe" is
    // tried only as given. In "v1.2\tool" a separator follows the dot, so the endings are still
    // added.
    if (dot != std::string::npos && program.find_first_of("/\\", dot) == std::string::npos)
        return names;
    const char* pathext = std::getenv("PATHEXT");
    // With the default list, "tool" yields tool, tool.COM, tool.EXE, tool.BAT and tool.CMD, in
    // that order.
    std::istringstream endings(pathext ? pathext : ".COM;.EXE;.BAT;.CMD");
    for (std::string ending; std::getline(endings, ending, ';');)
        if (!ending.empty())
            names.push_back(program + ending);
    return names;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so n counts no terminating
    // null and the string gets exactly its own characters.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring quoted(const std::wstring& arg)
{
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Backslashes are held back because their meaning depends on what follows. Before a quote they
    // are doubled and one more escapes the quote, so one backslash and a quote become three
    // backslashes and a quote. Before any other character they stay as they are.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled, as the closing quote comes next and would otherwise be
    // escaped.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Reads a pipe to its end on its own thread.
void collect(HANDLE pipe, std::string& into, size_t cap)
{
    char buffer[65536];
    DWORD n = 0;
    // Reading goes on after the cap is reached and the extra bytes are dropped, so the child can
    // keep writing.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        if (into.size() < cap)
            into.append(buffer, n);
    ::CloseHandle(pipe);
}
#else
constexpr char pathSeparator = ':';

bool executable(const std::string& path)
{
    struct stat info {};
    // The regular-file test matters because folders usually carry the execute bit too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> spellings(const std::string& program)
{
    return {program};
}
#endif

} // namespace

std::string findProgram(const std::string& program)
{
    const bool hasFolder = program.find('/') != std::string::npos
#ifdef _WIN32
                           || program.find('\\') != std::string::npos
#endif
        ;
    // A name with a folder in it is taken as a path and never looked up on PATH.
    if (hasFolder) {
        for (const std::string& name : spellings(program))
            if (executable(name))
                return name;
        return {};
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, pathSeparator)) {
        // All spellings are tried in one folder before the next, so the order of PATH decides
        // first.
        for (const std::string& name : spellings(program)) {
            // An empty entry, as in the middle of "a::b", stands for the current folder.
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (executable(candidate))
                return candidate;
        }
    }
    return {};
}

#ifdef _WIN32

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0))
        return result;
    if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return result;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // The child reads from NUL, so it meets end of file at once instead of waiting for input.
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    // By convention the first item of the command line is the program itself.
    std::wstring commandLine = quoted(wide(program));
    for (const std::string& a : arguments)
        commandLine += L" " + quoted(wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION child{};
    const std::wstring application = wide(program);
    // The child and whatever it starts (yt-dlp.exe starts a second process) share a job, which
    // a time-out ends whole.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill{};
    kill.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof kill);
    // Started suspended so that it joins the job before it can run and start processes of its own
    // outside it. The command line is passed as data() because CreateProcessW may write to that
    // buffer.
    const BOOL started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
    if (started) {
        if (job)
            ::AssignProcessToJobObject(job, child.hProcess);
        ::ResumeThread(child.hThread);
    }
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    // The child holds its own copies of these handles. If the parent kept its write ends open, the
    // readers would never see the end of the pipes.
    if (nul != INVALID_HANDLE_VALUE)
        ::CloseHandle(nul);
    if (!started) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        if (job)
            ::CloseHandle(job);
        return result;
    }
    result.started = true;
    // One thread per pipe, since waiting on one while the other fills up would stall the child.
    std::thread out([&] { collect(outRead, result.output, SIZE_MAX); });
    std::thread err([&] { collect(errRead, result.errors, 65536); });
    if (::WaitForSingleObject(child.hProcess, DWORD(timeout.count())) == WAIT_TIMEOUT) {
        result.timedOut = true;
        if (job)
            ::TerminateJobObject(job, 1);
        else
            ::TerminateProcess(child.hProcess, 1);
        ::WaitForSingleObject(child.hProcess, INFINITE);
    }
    // What the child started and left running would hold the pipes open: it ends with the job.
    if (job)
        ::CloseHandle(job);
    // The readers write straight into result, so it is complete only after both joins.
    out.join();
    err.join();
    DWORD code = 0;
    // After a time-out exitCode keeps its -1, as the code would be the 1 given by the termination
    // above.
    if (!result.timedOut && ::GetExitCodeProcess(child.hProcess, &code))
        result.exitCode = int(code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return result;
}

#else

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these descriptors out of the started program; the copies that dup2 makes as
    // its output and error don't carry the flag.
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
    // argv points into the caller's strings, which stay alive through the spawn. The list must end
    // in a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    result.started = true;

    // One deadline for the whole run, not per read: with 5000 ms allowed and output arriving after
    // 3000 ms, the next poll waits 2000 ms at most.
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
            // Zero is the end of the pipe and a negative value a failed read; both finish this
            // stream.
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup below uses the same mark to
                // avoid closing twice.
                fds[i].fd = -1;
                --open;
            } else if (i == 0) {
                result.output.append(buffer, size_t(n));
            } else if (result.errors.size() < 65536) {
                result.errors.append(buffer, size_t(n));
            }
        }
    }
    if (result.timedOut)
        ::kill(pid, SIGKILL);
    // After a time-out or a failed poll some pipes may still be open.
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    // Waiting also reaps the child, which would otherwise remain as a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so exitCode stays -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

#endif

} // namespace kestrune::server
