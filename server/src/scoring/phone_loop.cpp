#include "scoring/phone_loop.h"

#include "scoring/text_stream.h"

#include <pocketsphinx.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrune::server::sphinx {

namespace {

#if defined(__GLIBC__)
// A stream to read the scores from as they come.
std::FILE* openSenoneStream(SenoneStream& senones)
{
    struct Cursor {
        SenoneStream* senones;
        size_t at;
    };
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* out, size_t size) -> ssize_t {
        auto* cursor = static_cast<Cursor*>(cookie);
        const size_t n = cursor->senones->read(cursor->at, out, size);
        cursor->at += n;
        return ssize_t(n);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto* cursor = static_cast<Cursor*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(cursor->at) : off64_t(cursor->senones->whole().size());
        if (base + *offset < 0)
            return -1;
        cursor->at = size_t(base + *offset);
        *offset = off64_t(cursor->at);
        return 0;
    };
    io.close = [](void* cookie) -> int {
        delete static_cast<Cursor*>(cookie);
        return 0;
    };
    auto* cursor = new Cursor{&senones, 0};
    std::FILE* stream = fopencookie(cursor, "r", io);
    if (!stream)
        delete cursor;
    return stream;
}
#else
// A stream to read the scores from, once they are all there.
std::FILE* openSenoneStream(SenoneStream& senones)
{
    return openTextStream(senones.whole());
}
#endif

long processId()
{
#ifdef _WIN32
    return long(::_getpid());
#else
    return long(::getpid());
#endif
}

// A dump the decoder wrote to its folder as a plain file, taken out of it: the utterance number it
// is named by and its bytes. Every file there goes.
std::optional<std::pair<unsigned, std::string>> takeLeftoverDump(const std::string& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        files.push_back(entry.path());
    std::optional<std::pair<unsigned, std::string>> dump;
    for (const auto& file : files) {
        const std::string stem = file.stem().string();
        if (file.extension() == ".sen" && !stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes(std::istreambuf_iterator<char>(in), {});
            if (!in.bad())
                dump = std::make_pair(unsigned(std::stoul(stem)), std::move(bytes));
        }
        std::filesystem::remove(file, ec);
    }
    return dump;
}

const std::string senoneDirPrefix = "kestrune-senones-";

// The process id a senone folder's name holds ("kestrune-senones-<pid>-<n>"); nothing for any
// other name.
std::optional<long> senoneDirPid(const std::string& name)
{
    if (name.rfind(senoneDirPrefix, 0) != 0)
        return std::nullopt;
    const std::string rest = name.substr(senoneDirPrefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string pid = rest.substr(0, dash), number = rest.substr(dash + 1);
    auto digits = [](const std::string& text) { return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(pid) || !digits(number))
        return std::nullopt;
    const unsigned long long value = std::stoull(pid);
    if (value == 0 || value > unsigned(INT_MAX))
        return std::nullopt;
    return long(value);
}

// Whether a process of this id may still run. One this process may not look at counts as running.
bool processRuns(long pid)
{
#ifdef _WIN32
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    ::CloseHandle(process);
    return !ended;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

} // namespace

// Decodes from the senone scores another decode of the same recording computes: the same search
// on the very scores decode() would compute, without computing the Gaussians again. Where no
// scores came, decodes the recording itself.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, SenoneStream& senones, int& frames)
{
    frames = 0;
    std::FILE* stream = openSenoneStream(senones);
    if (stream) {
        // As decode(): a search that failed part way still hands back its best path.
        ps_decode_senscr(ps, stream);
        std::fclose(stream);
    }
    if (!stream || senones.whole().empty())
        return decode(ps, recording, frames);
    return segmentsOf(ps, frames);
}

std::string makeSenoneDir()
{
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto dir = temp / (senoneDirPrefix + std::to_string(processId()) + "-" + std::to_string(counter++));
        // Only a folder made here is used: one that already exists may belong to someone else.
        if (std::filesystem::create_directory(dir, ec) && !ec) {
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
            return dir.string();
        }
    }
    return {};
}

void removeStaleSenoneDirs(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::optional<long> pid = senoneDirPid(entry->path().filename().string());
        if (!pid || *pid == processId())
            continue;
        // The entry itself, not what a link points to: a link is left alone.
        std::error_code statusError;
        const std::filesystem::file_status status = entry->symlink_status(statusError);
        if (!statusError && std::filesystem::is_directory(status) && !processRuns(*pid))
            stale.push_back(entry->path());
    }
    for (const auto& dir : stale)
        std::filesystem::remove_all(dir, ec);
}

void SenoneFeed::begin(const std::string& dir, unsigned utterance)
{
    _dir = dir;
#ifndef _WIN32
    char name[24];
    std::snprintf(name, sizeof name, "/%09u.sen", utterance);
    const std::string pipe = dir + name;
    if (::mkfifo(pipe.c_str(), 0600) != 0)
        return;
    _pipe = pipe;
    // Both ends open at once without waiting for the other side: the decode's own opening
    // then finds a reader, and the reader sees the end only once this feed lets go of its
    // writing end, after the decode is done.
    const int reading = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    _holding = reading < 0 ? -1 : ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (_holding < 0) {
        if (reading >= 0)
            ::close(reading);
        return;
    }
    ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) & ~O_NONBLOCK);
    _reader = std::thread([this, reading] {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(reading, buffer, sizeof buffer);
            if (n > 0)
                _senones.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(reading);
    });
#else
    (void)utterance;
#endif
}

std::optional<unsigned> SenoneFeed::end()
{
    if (_ended)
        return std::nullopt;
    _ended = true;
#ifndef _WIN32
    if (_holding >= 0)
        ::close(_holding);
    if (_reader.joinable())
        _reader.join();
    if (!_pipe.empty())
        ::unlink(_pipe.c_str());
#endif
    std::optional<unsigned> written;
    if (!_dir.empty())
        if (auto leftover = takeLeftoverDump(_dir)) {
            written = leftover->first;
            if (_senones.size() == 0)
                _senones.append(leftover->second.data(), leftover->second.size());
        }
    _senones.finish();
    return written;
}

} // namespace kestrune::server::sphinx
