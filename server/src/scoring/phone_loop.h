#pragma once

#include "scoring/sphinx_decoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrune::server::sphinx {

// Senone scores on their way from the decode that computes them to the decodes that search on
// them (PocketSphinx's senone dump), which may read them while they are being written. Every
// stream is finished in the end, also when no scores came.
class SenoneStream {
public:
    void append(const char* data, size_t size)
    {
        {
            std::lock_guard guard(_lock);
            _bytes.append(data, size);
        }
        _grown.notify_all();
    }
    void finish()
    {
        {
            std::lock_guard guard(_lock);
            _done = true;
        }
        _grown.notify_all();
    }
    // Up to size bytes from at, as soon as there are some or the stream is finished; 0 at its end.
    size_t read(size_t at, char* out, size_t size)
    {
        std::unique_lock guard(_lock);
        _grown.wait(guard, [&] { return _done || _bytes.size() > at; });
        if (at >= _bytes.size())
            return 0;
        size = std::min(size, _bytes.size() - at);
        std::memcpy(out, _bytes.data() + at, size);
        return size;
    }
    // How much has come so far.
    size_t size()
    {
        std::lock_guard guard(_lock);
        return _bytes.size();
    }
    // The whole stream, once finished (it grows no more then).
    const std::string& whole()
    {
        std::unique_lock guard(_lock);
        _grown.wait(guard, [&] { return _done; });
        return _bytes;
    }

private:
    std::mutex _lock;
    std::condition_variable _grown;
    std::string _bytes;
    bool _done = false;
};

// Decodes from the senone scores another decode of the same recording computes: the same search
// on the very scores decode() would compute, without computing the Gaussians again. Where no
// scores came, decodes the recording itself.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, SenoneStream& senones, int& frames);

// A new folder of this process's own for a decoder's senone dumps, empty when none can be made.
std::string makeSenoneDir();

// Removes the senone folders in `folder` that processes which no longer run left behind (a server
// that was killed): only folders named as makeSenoneDir names them, never through a link.
void removeStaleSenoneDirs(const std::filesystem::path& folder);

// Carries the senone scores a phone loop writes to its folder into a stream. Where it can, it puts
// a pipe where the decode will write, so that the scores flow while they are computed; otherwise
// they follow once the decode is done. The stream is finished when the feed ends, whatever happened.
class SenoneFeed {
public:
    explicit SenoneFeed(SenoneStream& senones) : _senones(senones) {}
    ~SenoneFeed() { end(); }
    SenoneFeed(const SenoneFeed&) = delete;
    SenoneFeed& operator=(const SenoneFeed&) = delete;

    // Before the decode: its folder, and the number its dump will be named by.
    void begin(const std::string& dir, unsigned utterance);

    // After the decode: the rest of the scores, and the stream's end. The number of the dump the
    // decoder wrote as a plain file, if it did.
    std::optional<unsigned> end();

private:
    SenoneStream& _senones;
    std::string _dir;
    bool _ended = false;
#ifndef _WIN32
    std::string _pipe;
    int _holding = -1;
    std::thread _reader;
#endif
};

} // namespace kestrune::server::sphinx
