#include "store/model_files.h"

#include "store/file_digest.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrune::server {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The list of files and their sizes and hashes, written once every file is in place: a folder
// with it is complete without asking the hub again.
constexpr const char* listName = ".kestrune-model.json";

// A failure with its sentence for the learner; the whole attempt is retried later.
class FetchFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + 999'999) / 1'000'000) + " MB";
}

std::string waitText(std::chrono::milliseconds wait)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    if (seconds < 1)
        return std::to_string(wait.count()) + " ms";
    if (seconds < 120)
        return std::to_string(seconds) + " s";
    if (seconds < 7200)
        return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds / 3600) + " h";
}

std::uint64_t sizeOr0(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : std::uint64_t(size);
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

void removeQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::FILE* openFile(const fs::path& path, bool append)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    return std::fopen(path.c_str(), append ? "ab" : "wb");
#endif
}

void putInPlace(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        throw FetchFailure("The pronunciation model could not be downloaded: " + to.filename().string() + " could not be put in place in " +
                           to.parent_path().generic_string() + " (" + error.message() + ").");
}

Json listJson(const std::vector<ModelFileEntry>& entries)
{
    Json list = Json::array();
    for (const ModelFileEntry& e : entries) {
        Json item{{"path", e.path}, {"size", e.size}};
        if (!e.sha256.empty())
            item["sha256"] = e.sha256;
        else
            item["git_blob_id"] = e.gitBlobId;
        list.push_back(std::move(item));
    }
    return list;
}

// The list a complete folder keeps; empty when there is none or it cannot be read.
std::vector<ModelFileEntry> readList(const fs::path& folder)
{
    std::ifstream in(folder / listName, std::ios::binary);
    if (!in)
        return {};
    const Json list = Json::parse(in, nullptr, false);
    std::vector<ModelFileEntry> entries;
    if (!list.is_array())
        return {};
    for (const Json& item : list) {
        if (!item.is_object() || !item.contains("path") || !item["path"].is_string() || !item.contains("size") ||
            !item["size"].is_number_unsigned())
            return {};
        ModelFileEntry e;
        e.path = item["path"].get<std::string>();
        e.size = item["size"].get<std::uint64_t>();
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace

std::string modelStateName(ModelStatus::State state)
{
    switch (state) {
    case ModelStatus::State::off: return "off";
    case ModelStatus::State::absent: return "absent";
    case ModelStatus::State::downloading: return "downloading";
    case ModelStatus::State::ready: return "ready";
    case ModelStatus::State::failed: return "failed";
    }
    return "off";
}

int modelPercent(const ModelStatus& status)
{
    if (status.total == 0)
        return 0;
    return int(std::min<std::uint64_t>(status.bytes, status.total) * 100 / status.total);
}

const std::string ModelFiles::defaultModel = "facebook/wav2vec2-base-960h";

const std::vector<std::string>& ModelFiles::wantedFiles()
{
    static const std::vector<std::string> files = {"config.json", "preprocessor_config.json", "vocab.json", "model.safetensors"};
    return files;
}

const std::vector<ModelFileEntry>& ModelFiles::defaultModelFiles()
{
    static const std::vector<ModelFileEntry> files = {
        {"config.json", 1596, "", "8ca9cc7496e145e37d09cec17d0c3bf9b8523c8e"},
        {"preprocessor_config.json", 159, "", "3f24dc078fcba55ee1d417a413847ead40c093a3"},
        {"vocab.json", 291, "", "88181b954aa14df68be9b444b3c36585f3078c0a"},
        {"model.safetensors", 377'607'901, "8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a", ""},
    };
    return files;
}

bool ModelFiles::validModelName(const std::string& model)
{
    const size_t slash = model.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == model.size() || model.find('/', slash + 1) != std::string::npos)
        return false;
    if (model.find("..") != std::string::npos || model.size() > 200)
        return false;
    for (const char c : model) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/';
        if (!ok)
            return false;
    }
    return model.front() != '.' && model[slash + 1] != '.';
}

std::string ModelFiles::folderUnder(const std::string& dataDir, const std::string& model)
{
    std::string name = model;
    name.replace(name.find('/'), 1, "--");
    return (fs::path(dataDir) / "models" / name).generic_string();
}

class ModelFiles::Asking {
public:
    explicit Asking(ModelFiles& files) : _files(files), _hub(files._options.connect())
    {
        std::lock_guard guard(_files._lock);
        if (_files._stopping)
            throw Stop{};
        _files._asking = _hub.get();
    }
    ~Asking()
    {
        std::lock_guard guard(_files._lock);
        _files._asking = nullptr;
    }
    HubConnection& hub() { return *_hub; }

private:
    ModelFiles& _files;
    std::unique_ptr<HubConnection> _hub;
};

ModelFiles::ModelFiles(Options options) : _options(std::move(options))
{
    if (!validModelName(_options.model))
        throw std::invalid_argument("the model must be named owner/name (letters, digits, '-', '_', '.'), not \"" + _options.model + "\"");
    while (!_options.hubUrl.empty() && _options.hubUrl.back() == '/')
        _options.hubUrl.pop_back();
    if (_options.download && !_options.connect)
        throw std::invalid_argument("the model hub cannot be asked: no connection was given");
    _status.state = ModelStatus::State::absent;
    _status.model = _options.model;
}

ModelFiles::~ModelFiles()
{
    {
        std::lock_guard guard(_lock);
        _stopping = true;
        // A download that waits for the hub ends now, not after its time-out.
        if (_asking)
            _asking->abort();
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void ModelFiles::start()
{
    if (_thread.joinable())
        return;
    _thread = std::thread([this] { run(); });
}

ModelStatus ModelFiles::status() const
{
    std::lock_guard guard(_lock);
    return _status;
}

bool ModelFiles::publish(ModelStatus status)
{
    status.model = _options.model;
    {
        std::lock_guard guard(_lock);
        if (_stopping)
            return false;
        _status = status;
    }
    if (_options.progress)
        _options.progress(status);
    return true;
}

void ModelFiles::setStatus(ModelStatus status)
{
    if (!publish(std::move(status)))
        throw Stop{};
}

void ModelFiles::fail(const std::string& problem)
{
    ModelStatus failed;
    failed.state = ModelStatus::State::failed;
    failed.problem = problem;
    setStatus(failed);
}

ModelStatus ModelFiles::fetchOnce()
{
    try {
        if (_options.download)
            fetchAll();
        else
            checkOwnFolder();
    } catch (const Stop&) {
    } catch (const std::exception& e) {
        ModelStatus failed;
        failed.state = ModelStatus::State::failed;
        failed.problem = e.what();
        failed.model = _options.model;
        std::lock_guard guard(_lock);
        _status = failed;
    }
    return status();
}

void ModelFiles::run()
{
    std::chrono::milliseconds wait = _options.firstRetry;
    for (;;) {
        try {
            if (!_options.download) {
                checkOwnFolder();
                return;
            }
            fetchAll();
            return;
        } catch (const Stop&) {
            return;
        } catch (const std::exception& e) {
            // The learner's own folder is theirs to mend; what the hub or the disk did is tried again.
            try {
                fail(_options.download ? std::string(e.what()) + " It is tried again in " + waitText(wait) + "." : std::string(e.what()));
            } catch (const Stop&) {
                return;
            }
            if (!_options.download)
                return;
        }
        std::unique_lock guard(_lock);
        if (_wake.wait_for(guard, wait, [this] { return _stopping; }))
            return;
        wait = std::min(wait * 2, _options.longestRetry);
    }
}

void ModelFiles::checkOwnFolder()
{
    const fs::path folder(_options.folder);
    std::vector<ModelFileEntry> entries = readList(folder);
    if (entries.empty() && _options.model == defaultModel)
        entries = defaultModelFiles();
    if (entries.empty()) {
        for (const std::string& name : wantedFiles())
            entries.push_back(ModelFileEntry{name, 0, "", ""});
    }
    const std::string where = "The pronunciation model's folder " + folder.generic_string();
    for (const ModelFileEntry& e : entries) {
        if (!isFile(folder / e.path))
            throw FetchFailure(where + " has no " + e.path + ".");
        const std::uint64_t size = sizeOr0(folder / e.path);
        if (e.size != 0 && size != e.size)
            throw FetchFailure(where + " holds a " + e.path + " of " + std::to_string(size) + " bytes, not the model's " +
                               std::to_string(e.size) + ".");
    }
    ModelStatus ready;
    ready.state = ModelStatus::State::ready;
    ready.folder = folder.generic_string();
    setStatus(ready);
}

std::vector<ModelFileEntry> ModelFiles::hubFiles(HubConnection& hub)
{
    const std::string url = _options.hubUrl + "/api/models/" + _options.model + "/tree/main";
    std::string body;
    int status = 0;
    try {
        status = hub.get(
            url, 0, [](int s) { return s == 200; },
            [&](const char* data, size_t size) {
                if (body.size() + size > 4 * 1024 * 1024)
                    return false; // no list of files is this long
                body.append(data, size);
                return true;
            });
    } catch (const HubUnreachable& e) {
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub at " + _options.hubUrl + " could not be reached (" +
                           e.what() + ").");
    }
    if (status == 401 || status == 403 || status == 404)
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub has no model named " + _options.model + " (HTTP " +
                           std::to_string(status) + ").");
    if (status != 200)
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub answered HTTP " + std::to_string(status) +
                           " for the list of its files.");
    const Json list = Json::parse(body, nullptr, false);
    if (!list.is_array())
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub's list of its files is not one.");
    std::vector<ModelFileEntry> entries;
    for (const std::string& name : wantedFiles()) {
        const Json* found = nullptr;
        for (const Json& item : list)
            if (item.is_object() && item.contains("path") && item["path"] == name)
                found = &item;
        if (!found)
            throw FetchFailure("The pronunciation model could not be downloaded: the model hub has no " + name + " for " + _options.model + ".");
        const Json& item = *found;
        ModelFileEntry e;
        e.path = name;
        if (item.contains("lfs") && item["lfs"].is_object() && item["lfs"].value("oid", Json()).is_string() &&
            item["lfs"].value("size", Json()).is_number_unsigned()) {
            e.sha256 = item["lfs"]["oid"].get<std::string>();
            e.size = item["lfs"]["size"].get<std::uint64_t>();
        } else if (item.value("oid", Json()).is_string() && item.value("size", Json()).is_number_unsigned()) {
            e.gitBlobId = item["oid"].get<std::string>();
            e.size = item["size"].get<std::uint64_t>();
        } else {
            throw FetchFailure("The pronunciation model could not be downloaded: the model hub gives no size and hash for " + name + ".");
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void ModelFiles::fetchAll()
{
    const fs::path folder(_options.folder);
    // A complete folder needs no hub.
    const std::vector<ModelFileEntry> kept = readList(folder);
    bool complete = !kept.empty();
    for (const ModelFileEntry& e : kept)
        complete = complete && isFile(folder / e.path) && sizeOr0(folder / e.path) == e.size;
    if (complete) {
        ModelStatus ready;
        ready.state = ModelStatus::State::ready;
        ready.folder = folder.generic_string();
        setStatus(ready);
        return;
    }

    ModelStatus downloading;
    downloading.state = ModelStatus::State::downloading;
    setStatus(downloading);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FetchFailure("The pronunciation model could not be downloaded: the folder " + folder.generic_string() + " cannot be made (" +
                           error.message() + ").");
    std::vector<ModelFileEntry> entries;
    {
        Asking asking(*this);
        entries = hubFiles(asking.hub());
    }

    // What is there already: whole files of the right size, and parts.
    std::uint64_t total = 0;
    std::uint64_t have = 0;
    for (const ModelFileEntry& e : entries) {
        total += e.size;
        const fs::path file = folder / e.path;
        if (isFile(file) && sizeOr0(file) != e.size)
            removeQuietly(file); // not the hub's file (any more): fetched again
        const fs::path part = folder / (e.path + ".part");
        if (sizeOr0(part) > e.size)
            removeQuietly(part);
        have += isFile(file) ? e.size : sizeOr0(part);
    }
    const auto space = fs::space(folder, error);
    if (!error && space.available < total - have)
        throw FetchFailure("There is not enough disk space for the pronunciation model in " + folder.generic_string() + ": it needs " +
                           megabytes(total - have) + " more.");

    downloading.total = total;
    downloading.bytes = have;
    setStatus(downloading);
    std::uint64_t before = 0;
    for (const ModelFileEntry& e : entries) {
        if (!isFile(folder / e.path))
            fetchFile(e, before);
        before += e.size;
        downloading.bytes = before;
        setStatus(downloading);
    }

    // Written beside, then renamed: a list that is there is whole.
    const fs::path list = folder / listName;
    const fs::path written = folder / (std::string(listName) + ".part");
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << listJson(entries).dump(2) << '\n';
        out.close();
        if (!out)
            throw FetchFailure("The pronunciation model could not be downloaded: its list of files cannot be written in " + folder.generic_string() + ".");
    }
    // A list of an earlier, unfinished set goes first: Windows does not rename over a file.
    removeQuietly(list);
    putInPlace(written, list);
    ModelStatus ready;
    ready.state = ModelStatus::State::ready;
    ready.folder = folder.generic_string();
    setStatus(ready);
}

void ModelFiles::fetchFile(const ModelFileEntry& entry, std::uint64_t before)
{
    const fs::path folder(_options.folder);
    const fs::path file = folder / entry.path;
    const fs::path part = folder / (entry.path + ".part");
    const std::string url = _options.hubUrl + "/" + _options.model + "/resolve/main/" + entry.path;
    const std::uint64_t from = sizeOr0(part);

    ModelStatus downloading;
    downloading.state = ModelStatus::State::downloading;
    downloading.total = 0;
    std::uint64_t written = from;
    std::FILE* out = nullptr;
    bool diskFull = false;
    std::string writeError;
    bool stopped = false;
    // The list's total, which fetchAll's status carries.
    downloading.total = status().total;

    const auto finish = [&] {
        if (out && std::fclose(out) != 0 && writeError.empty()) {
            diskFull = errno == ENOSPC;
            writeError = std::strerror(errno);
        }
        out = nullptr;
    };
    int answered = 0;
    try {
        // A whole part only has to be checked.
        std::optional<Asking> asking;
        if (from < entry.size)
            asking.emplace(*this);
        if (asking)
            answered = asking->hub().get(
            url, from,
            [&](int s) {
                if (s == 206 && from > 0) {
                    out = openFile(part, true);
                } else if (s == 200) {
                    written = 0; // the whole file came: the part starts again
                    out = openFile(part, false);
                } else {
                    return false;
                }
                if (!out)
                    writeError = std::strerror(errno);
                return out != nullptr;
            },
            [&](const char* data, size_t size) {
                if (written + size > entry.size) {
                    writeError = "the hub sent more than the file's size";
                    return false;
                }
                if (std::fwrite(data, 1, size, out) != size) {
                    diskFull = errno == ENOSPC;
                    writeError = std::strerror(errno);
                    return false;
                }
                written += size;
                downloading.bytes = before + written;
                // Not thrown through the connection's code: it is asked to stop instead.
                stopped = !publish(downloading);
                return !stopped;
            });
    } catch (const HubUnreachable& e) {
        finish();
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub at " + _options.hubUrl + " could not be reached (" +
                           e.what() + "); " + std::to_string(written) + " of " + std::to_string(entry.size) + " bytes of " + entry.path +
                           " are kept for the next try.");
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (stopped)
        throw Stop{};
    if (diskFull) {
        // Nothing of a partial write can be trusted, and the learner needs the space back.
        removeQuietly(part);
        throw FetchFailure("The disk ran full while the pronunciation model was downloaded into " + folder.generic_string() +
                           "; its partial file was deleted. It needs " + megabytes(entry.size) + " of free space.");
    }
    if (!writeError.empty()) {
        removeQuietly(part);
        throw FetchFailure("The pronunciation model could not be downloaded: " + entry.path + " could not be written in " +
                           folder.generic_string() + " (" + writeError + ").");
    }
    if (from < entry.size && answered != 200 && answered != 206) {
        if (answered == 416)
            removeQuietly(part);
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub answered HTTP " + std::to_string(answered) + " for " +
                           entry.path + ".");
    }
    const std::uint64_t size = sizeOr0(part);
    if (size < entry.size)
        throw FetchFailure("The pronunciation model could not be downloaded: the model hub's answer for " + entry.path + " broke off after " +
                           std::to_string(size) + " of " + std::to_string(entry.size) + " bytes, which are kept for the next try.");
    const std::string hash = entry.sha256.empty() ? fileGitBlobId(part.string()) : fileSha256(part.string());
    const std::string& published = entry.sha256.empty() ? entry.gitBlobId : entry.sha256;
    if (hash != published) {
        removeQuietly(part);
        throw FetchFailure("The pronunciation model could not be downloaded: " + entry.path +
                           " did not match the hash the model hub publishes for it, so it was deleted.");
    }
    putInPlace(part, file);
}

} // namespace kestrune::server
