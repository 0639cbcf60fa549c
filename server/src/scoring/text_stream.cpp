/*
 * Gives C libraries a FILE* over a string, through a temporary file on Windows and directly over
 * the string's bytes elsewhere.
 */
#include "scoring/text_stream.h"

#ifdef _WIN32
#include <atomic>
#include <filesystem>
#include <process.h>
#endif

namespace kestrune::server {

std::FILE* openTextStream(const std::string& text)
{
#ifdef _WIN32
    // Together with the process id, keeps names apart between threads and processes.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const auto path = std::filesystem::temp_directory_path(ec) /
                      ("kestrune-" + std::to_string(::_getpid()) + "-" + std::to_string(counter++) + ".txt");
    if (ec)
        return nullptr;
    // "D": the file goes away when the stream is closed.
    std::FILE* stream = ::_wfopen(path.c_str(), L"w+bD");
    if (!stream)
        return nullptr;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        std::fclose(stream);
        return nullptr;
    }
    // Reading must start at the first byte, not where the write ended.
    std::rewind(stream);
    return stream;
#else
    // Nothing is copied, so text must outlive the stream; "r" means the cast never leads to a
    // write.
    return ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
#endif
}

} // namespace kestrune::server
