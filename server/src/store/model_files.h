#pragma once

#include "store/hub_connection.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::server {

// One file of a model as the hub publishes it: its size and hash (SHA-256 for LFS files, the git
// blob id otherwise; one of them set).
struct ModelFileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string gitBlobId;
};

// Where the pronunciation model's files stand. Failed carries a sentence for the learner.
struct ModelStatus {
    enum class State { off, absent, downloading, ready, failed };
    State state = State::off;
    std::string model;       // "owner/name"
    std::uint64_t bytes = 0; // downloading: bytes in place (whole files and parts)
    std::uint64_t total = 0; // downloading: bytes of all files; 0 while the hub's list is not in
    std::string problem;     // failed: what went wrong and what happens next
    std::string folder;      // ready: the folder with the files
};

std::string modelStateName(ModelStatus::State state);
// 0-100, rounded down (100 only when everything is in).
int modelPercent(const ModelStatus& status);

// The pronunciation model's files: fetched by name from the model hub into a folder of the
// server's data, in the background, or read from a folder the learner names. A file becomes
// visible under its own name only once it is complete and matches the hub's size and hash;
// until then it is "<name>.part", which a later run resumes with a Range request.
class ModelFiles {
public:
    // The files a model is made of.
    static const std::vector<std::string>& wantedFiles();
    // The default model, and the sizes of its files for a learner's folder without our list.
    static const std::string defaultModel;
    static const std::vector<ModelFileEntry>& defaultModelFiles();
    // "owner/name" of letters, digits, '-', '_' and '.' (no "..": it names a folder and a URL).
    static bool validModelName(const std::string& model);
    // The folder, under a data folder, that a model is fetched into: models/<owner>--<name>.
    static std::string folderUnder(const std::string& dataDir, const std::string& model);

    struct Options {
        std::string model;                           // "owner/name"
        std::string hubUrl = "https://huggingface.co";
        std::string folder;                          // where the files are, or go
        bool download = true;                        // false: the learner's own folder, only checked
        std::chrono::milliseconds firstRetry = std::chrono::seconds(30);
        std::chrono::milliseconds longestRetry = std::chrono::hours(1);
        // How the hub is asked (http/hub_client.h); needed when download is set.
        std::function<std::unique_ptr<HubConnection>()> connect;
        // Told after every piece written and at every change of state (from the fetching thread).
        std::function<void(const ModelStatus&)> progress;
    };

    // Throws std::invalid_argument for a model name validModelName() refuses, or a download
    // without a way to ask the hub.
    explicit ModelFiles(Options options);
    ~ModelFiles(); // stops a background fetch (a part stays for the next run)
    ModelFiles(const ModelFiles&) = delete;
    ModelFiles& operator=(const ModelFiles&) = delete;

    // Checks, then fetches what is missing on a thread of its own; a failure is retried after a
    // wait that doubles from firstRetry up to longestRetry. A learner's folder is only checked.
    void start();
    ModelStatus status() const;
    // Checks and fetches once on the calling thread; returns the status it ended in (ready or failed).
    ModelStatus fetchOnce();

private:
    struct Stop {};
    void run();
    void checkOwnFolder();
    void fetchAll();
    void fetchFile(const ModelFileEntry& entry, std::uint64_t before);
    std::vector<ModelFileEntry> hubFiles(HubConnection& hub);
    // Takes the new status unless the files are being closed (then false; setStatus throws Stop).
    bool publish(ModelStatus status);
    void setStatus(ModelStatus status);
    void fail(const std::string& problem);

    // Asks the hub through a new connection, which the destructor may abort meanwhile.
    class Asking;

    Options _options;
    mutable std::mutex _lock;
    HubConnection* _asking = nullptr;
    std::condition_variable _wake;
    bool _stopping = false;
    ModelStatus _status;
    std::thread _thread;
};

} // namespace kestrune::server
