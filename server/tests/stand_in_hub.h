#pragma once

// A stand-in for the model hub on 127.0.0.1, serving a small model "test/tiny" as the hub
// serves its files: the list with sizes and hashes, and each file from a byte on (Range).
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::server::testing {

inline const std::string model = "test/tiny";

inline std::string sha256Hex(const std::string& bytes)
{
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

// The model's four files; the small ones with their git blob ids as `git hash-object` gives them.
struct SmallFile {
    const char* path;
    const char* content;
    const char* gitBlobId;
};
inline const SmallFile smallFiles[] = {
    {"config.json", "{\"model_type\": \"wav2vec2\"}\n", "83c4aa1f4f1a447021ca64f5c4b0d219e85f524f"},
    {"preprocessor_config.json", "{\"sampling_rate\": 16000}\n", "9ed48ec82b11a38d3b7ce84e2f6c5b886114eb92"},
    {"vocab.json", "{\"<pad>\": 0, \"A\": 1}\n", "3eb1c9f50983bc1ade860bb2e298c72996150a98"},
};

inline std::string weights()
{
    std::string bytes(300 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

// The model hub's two kinds of request, for test/tiny, on 127.0.0.1: the list of files with their
// sizes and hashes, and each file, from a byte on (Range) as the real hub serves it.
struct StandInHub {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string big = weights();
    std::string servedBig = big; // what is sent for model.safetensors (a wrong hash: other bytes)
    std::atomic<size_t> breakAfter{0}; // model.safetensors: drop the connection after this byte (0: never)
    std::atomic<size_t> holdAfter{0};  // model.safetensors: wait for release() after this byte (0: never)
    std::function<void()> afterFirstPiece; // model.safetensors: after its first piece went out
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> ranges; // the Range header of each model.safetensors request ("" for none)
    std::atomic<int> listRequests{0};

    explicit StandInHub(int onPort = 0)
    {
        server.Get("/api/models/test/tiny/tree/main", [this](const httplib::Request&, httplib::Response& res) {
            ++listRequests;
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            list.push_back(nlohmann::ordered_json{{"type", "file"}, {"oid", "c7fe2047d7ac9b9816848c657b2a492ee95b264b"}, {"size", 12}, {"path", "README.md"}});
            for (const SmallFile& f : smallFiles)
                list.push_back(nlohmann::ordered_json{{"type", "file"}, {"oid", f.gitBlobId}, {"size", std::strlen(f.content)}, {"path", f.path}});
            list.push_back(nlohmann::ordered_json{{"type", "file"},
                                {"oid", "942562678fb28df86c055027c18216fa2a7cb5dd"},
                                {"size", big.size()},
                                {"lfs", {{"oid", sha256Hex(big)}, {"size", big.size()}, {"pointerSize", 134}}},
                                {"path", "model.safetensors"}});
            res.set_content(list.dump(), "application/json");
        });
        server.Get(R"(/test/tiny/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string path = req.matches[1];
            for (const SmallFile& f : smallFiles)
                if (path == f.path)
                    return res.set_content(f.content, "application/octet-stream");
            if (path != "model.safetensors") {
                res.status = 404;
                return;
            }
            {
                std::lock_guard guard(lock);
                ranges.push_back(req.get_header_value("Range"));
            }
            // httplib answers a Range request with 206 and the provider's bytes from there on.
            res.set_content_provider(servedBig.size(), "application/octet-stream", [this, first = true](size_t offset, size_t length, httplib::DataSink& sink) mutable {
                const size_t cut = breakAfter.load();
                const size_t hold = holdAfter.load();
                size_t end = offset + std::min<size_t>(length, 16 * 1024);
                if (cut && offset < cut)
                    end = std::min(end, cut);
                if (hold && offset < hold)
                    end = std::min(end, hold);
                if (cut && offset >= cut)
                    return false; // the connection breaks off
                if (hold && offset >= hold) {
                    std::unique_lock guard(lock);
                    released.wait(guard, [this] { return open; });
                    holdAfter = 0;
                }
                sink.write(servedBig.data() + offset, end - offset);
                if (first && afterFirstPiece)
                    afterFirstPiece();
                first = false;
                return true;
            });
        });
        port = onPort ? (server.bind_to_port("127.0.0.1", onPort) ? onPort : -1) : server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (port > 0 && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StandInHub()
    {
        release();
        server.stop();
        thread.join();
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        released.notify_all();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> seenRanges()
    {
        std::lock_guard guard(lock);
        return ranges;
    }
};


} // namespace kestrune::server::testing
