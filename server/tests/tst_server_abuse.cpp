// kestrune-server as a client without credentials on the same machine would attack it: each
// case asserts the bound that holds (status, memory or time), not only that the server lives.
#include "free_port.h"
#include "base/wav_audio.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using Json = nlohmann::ordered_json;

using kestrune::server::testing::freePort;

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The kestrune-server program on a free port of 127.0.0.1, its data in a temporary folder.
struct ServerProcess {
    // Declared before process, so it is destroyed after it: the folder is deleted once the server
    // using it has gone.
    QTemporaryDir home;
    QProcess process;
    // Picked afresh by each start(), so a client made before a restart still points at the old
    // port.
    int port = 0;
    // Kept so that a restart passes the same ones. The settings are not kept: start() without
    // settings goes back to the defaults below.
    QStringList arguments; // of the program

    // Returns after start() has seen the server listen, has given up after 60 s or has seen the
    // process end. Each setting has the form NAME=value.
    explicit ServerProcess(const QStringList& settings = {}, const QStringList& programArguments = {},
                           const std::function<void(QProcess&)>& beforeStart = {})
        : arguments(programArguments)
    {
        // Must run before start(): the redirections it may set on the QProcess take effect when
        // the process is launched.
        if (beforeStart)
            beforeStart(process);
        start(settings);
    }
    ~ServerProcess() { stop(); }

    std::string dataDir() const { return home.filePath("data").toStdString(); }

    // Its standard input is a pipe whose write end this test holds, unless beforeStart chose
    // another input.
    void start(const QStringList& settings = {})
    {
        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_PORT", QString::number(port));
        env.insert("KESTRUNE_DATA_DIR", home.filePath("data"));
        env.insert("KESTRUNE_CAPTIONS_DIR", home.filePath("captions"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        // Inserted last, so a setting replaces the default of the same name whole. The split is at
        // the first '=' alone: "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0" gives the name
        // ASAN_OPTIONS and the value "detect_leaks=0:quarantine_size_mb=0", which is why a caller
        // has to repeat detect_leaks=0.
        for (const QString& setting : settings)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // waitForReadyRead() below watches the current read channel, and the line "listening on"
        // is expected on standard error.
        process.setReadChannel(QProcess::StandardError);
        // Another build of the program (a release build, for its figures) may stand in.
        const QString program = qEnvironmentVariable("KESTRUNE_SERVER_UNDER_TEST", KESTRUNE_SERVER_BINARY);
        process.start(program, arguments);
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // The output is gathered in said because the phrase may arrive in two reads. The waits are
        // cut into 500 ms so that a server that has exited, or the 60 s limit, is noticed soon.
        while (!said.contains("listening on") && waited.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(500);
            // What is read here is gone from the process's buffer: a later readAllStandardError()
            // returns just what the server wrote afterwards.
            said += process.readAllStandardError();
        }
        QVERIFY2(said.contains("listening on"), said.constData());
    }

    // Asks with SIGTERM first so that the server can close its database, and kills it after 15 s.
    // A second call does nothing, so the destructor may follow an explicit stop() or a server that
    // ended by itself.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(15000))
            process.kill();
        process.waitForFinished(5000);
    }

    // SIGKILL cannot be caught, so the server gets no chance to flush or close anything. The wait
    // lets QProcess notice the end, without which start() could not launch it again.
    void killHard()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }

    // Resident memory in MB, from the kernel's view of the process.
    double memoryMb() const
    {
        // The line reads like "VmRSS:   204800 kB". substr(6) drops the label, stod skips the
        // blanks and stops at " kB", and 204800 / 1024 gives 200 MB.
        std::ifstream status("/proc/" + std::to_string(process.processId()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stod(line.substr(6)) / 1024.0;
        // No figure: the process is gone or its status has no VmRSS line.
        return -1;
    }

    // Reads port at the time of the call, so ask for a new client after a restart. Threads that
    // must overlap take one each. The long read timeout leaves room for a scoring that waits
    // behind others.
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
};

// The raw answer, headers included, and the number of bytes the kernel took after the head; the
// head itself is not counted in sent.
struct Exchange {
    std::string reply;
    size_t sent = 0;
    // In "HTTP/1.1 413 ..." the prefix takes 9 characters and the code the next 3. No answer, or
    // one that starts otherwise, gives 0, which matches no expected status.
    int status() const { return reply.size() > 12 && reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0; }
};

// Sends the head, then what more() makes, until the server answers or up to maxBytes; then
// reads the answer.
Exchange pushUntilAnswered(int port, const std::string& head, const std::function<std::string()>& more, size_t maxBytes)
{
    // Stays empty if the connection fails, so status() is 0 and the caller's comparison fails.
    Exchange x;
    const int fd = connectTo(port);
    if (fd < 0)
        return x;
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The current piece and how much of it has gone out. more() is asked again after the last byte
    // has left, so a partial send cannot tear the framing of a chunk.
    std::string pending;
    size_t at = 0;
    // With maxBytes 0 the loop is skipped and more() is not called: the head is then the whole
    // request. The limit is checked between sends, so sent may pass it by part of a piece.
    while (x.sent < maxBytes) {
        // Waits for room to send or for something to read, whichever comes first. Readable means
        // an answer or a close, and that ends the sending even if there is room for more. Five
        // seconds with neither ends it too, for a server that has stopped reading without a word.
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        if (at == pending.size()) {
            pending = more();
            at = 0;
        }
        // MSG_DONTWAIT keeps a full socket buffer from blocking here, where an answer would go
        // unseen. MSG_NOSIGNAL makes a send on a closed connection fail instead of ending the test
        // with SIGPIPE.
        const ssize_t n = ::send(fd, pending.data() + at, pending.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN just means that the buffer is full, and poll() waits again. After another error
        // the sending stops, but an answer that arrived before it is still read below.
        if (n < 0 && errno != EAGAIN)
            break;
        if (n > 0) {
            at += size_t(n);
            x.sent += size_t(n);
        }
    }
    // A server that keeps the connection open after answering sends no end of stream; the timeout
    // makes recv() fail after 5 s of silence and so ends the loop.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        x.reply.append(buffer, size_t(n));
    ::close(fd);
    return x;
}

// One HTTP/1.1 chunk: the size in hex, the bytes, each followed by CRLF. 65536 bytes start with
// "10000". Empty bytes would give "0", the chunk that ends a body, so the senders pass non-empty
// ones and their bodies have no end.
std::string chunk(const std::string& bytes)
{
    std::ostringstream out;
    out << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
    return out.str();
}

std::string speech()
{
    std::ifstream file(std::string(KESTRUNE_SERVER_FIXTURES) + "/speech-he-wants-to-be-a-farmer.wav", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The part with a file name is the upload; the other two are plain fields. The result is null when
// no response came, so check it before reading a status.
httplib::Result postAssess(httplib::Client& c, const std::string& wav, const std::string& text)
{
    httplib::MultipartFormDataItems form = {{"reference_text", text, "", ""}, {"locale", "en-US", "", ""}, {"audio", wav, "take.wav", "audio/x-wav"}};
    return c.Post("/assess", form);
}

// Turns a missing response into 0, so that a comparison fails instead of following a null result.
int postJson(httplib::Client& c, const char* path, const Json& body)
{
    auto r = c.Post(path, body.dump(), "application/json");
    return r ? r->status : 0;
}

// Takes a copy because it sorts. For an even count it gives the upper of the two middle values: of
// 20, the 11th. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// Qt Test runs the private slots in turn, and the one ending in _data supplies the rows for its
// namesake. The cases start their own servers on their own folders, so login counts, stored rows
// and memory figures do not carry over from one to the next.
class TestServerAbuse : public QObject {
    Q_OBJECT

private slots:
    void bodiesAreBoundedWhateverTheFraming();
    void failedLoginsKeepNoTextAndAreBounded();
    void idleAndSlowConnectionsDoNotStarveOthers();
    void longReferenceTextsAreRefusedBeforeScoring();
    void scoringIsBoundedUnderParallelClients();
    void parallelWrongLoginsStopAtTheLimit();
    void unknownUsersCostTheSameTime();
    void invalidUtf8IsRefusedWithADetail();
    void headerFloodsAreRefused();
    void embedRangeMustNotRunBackwards();
    void dataFilesAreOwnerOnly();
    void anExistingDataFolderKeepsItsMode();
    void theServerEndsWhenItsStdinCloses_data();
    void theServerEndsWhenItsStdinCloses();
    void acknowledgedWritesSurviveKill();
};

void TestServerAbuse::bodiesAreBoundedWhateverTheFraming()
{
    ServerProcess s;
    const double before = s.memoryMb();
    const std::string piece(64 * 1024, 'a');

    // Four 300 MB chunked JSON bodies at once.
    std::vector<Exchange> chunked(4);
    std::vector<std::thread> senders;
    // x refers to an element of chunked, whose size no longer changes, so each thread writes its
    // own Exchange and the reference outlives the loop step.
    for (Exchange& x : chunked)
        senders.emplace_back([&] {
            x = pushUntilAnswered(s.port,
                                  "POST /auth/resend-confirmation HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n",
                                  [&] { return chunk(piece); }, 300u << 20);
        });
    // Joined before the checks: a failing QCOMPARE returns from this function, and destroying a
    // thread that is still joinable would end the whole test program.
    for (std::thread& t : senders)
        t.join();
    for (const Exchange& x : chunked) {
        QCOMPARE(x.status(), 413);
        QVERIFY(x.reply.find("\"detail\"") != std::string::npos);
        // Of the 300 MB on offer, less than 64 MB may have left this side. The count includes
        // bytes still lying in socket buffers, so it is higher than what the server has read.
        QVERIFY2(x.sent < (64u << 20), std::to_string(x.sent).c_str());
    }

    // A 200 MB chunked form to /assess, and a body with no length at all.
    const Exchange form = pushUntilAnswered(
        s.port, "POST /assess HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nTransfer-Encoding: chunked\r\n\r\n",
        [&, first = true]() mutable {
            // The first call yields the part's header, later ones its content, so the upload looks
            // valid and merely never finishes. The lambda is mutable because first changes between
            // calls.
            if (!std::exchange(first, false))
                return chunk(piece);
            return chunk("--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n\r\n");
        },
        200u << 20);
    QCOMPARE(form.status(), 413);
    // With neither Content-Length nor chunked framing nothing announces the size, so the server
    // can refuse this body just by counting what arrives.
    const Exchange noLength = pushUntilAnswered(
        s.port, "POST /ranking/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
        [&] { return piece; }, 100u << 20);
    QCOMPARE(noLength.status(), 413);

    const double after = s.memoryMb();
    qInfo("bodies: memory %.0f MB before, %.0f MB after", before, after);
    QVERIFY2(after - before < 64, std::to_string(after - before).c_str());
    QCOMPARE(s.client().Get("/health")->status, 200);
}

void TestServerAbuse::failedLoginsKeepNoTextAndAreBounded()
{
    ServerProcess s;
    auto c = s.client();
    QCOMPARE(postJson(c, "/auth/register", Json{{"email", "ann@example.org"}, {"username", "ann_1"}, {"password", "right horse"}}), 200);
    const std::string db = s.dataDir() + "/kestrune-server.sqlite";
    // Counts the write-ahead log along with the database file, because SQLite in that mode writes
    // commits to "-wal" first and moves them over later. Either file may be absent.
    auto stored = [&] {
        std::uintmax_t bytes = 0;
        for (const char* part : {"", "-wal"})
            if (std::filesystem::exists(db + part))
                bytes += std::filesystem::file_size(db + part);
        return bytes;
    };
    // Taken after the registration, so the account's own rows are not part of the growth.
    const auto before = stored();
    // Three names of 60,000 bytes make 180,000 bytes of text. Had they been stored, the growth
    // could not stay under the 65,536 bytes allowed below.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(postJson(c, "/auth/login", Json{{"login", std::string(60000, char('a' + i))}, {"password", "x"}}), 422);
    // A password typed into the login field is kept as nothing readable.
    QCOMPARE(postJson(c, "/auth/login", Json{{"login", "Correct-Horse-9"}, {"password", "x"}}), 401);
    QVERIFY2(stored() - before < 64 * 1024, std::to_string(stored() - before).c_str());

    SQLite::Database read(db, SQLite::OPEN_READONLY);
    SQLite::Statement rows(read, "SELECT subject FROM failed_logins");
    int count = 0;
    while (rows.executeStep()) {
        const std::string subject = rows.getColumn(0).getString();
        // 64 lower-case hex digits, whatever was typed: the 15 characters of "Correct-Horse-9"
        // would fail both checks.
        QCOMPARE(subject.size(), size_t(64));
        QVERIFY(subject.find_first_not_of("0123456789abcdef") == std::string::npos);
        ++count;
    }
    // The one row comes from the 401; the three logins refused with 422 left none.
    QCOMPARE(count, 1);
    SQLite::Statement anywhere(read, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'login_failures'");
    anywhere.executeStep();
    QCOMPARE(anywhere.getColumn(0).getInt(), 0);
}

void TestServerAbuse::idleAndSlowConnectionsDoNotStarveOthers()
{
    ServerProcess s;
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(connectTo(s.port));
    // Without all 200 connections open, the latencies below would prove nothing.
    QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i)
        slow.push_back(connectTo(s.port));
    std::atomic<bool> done{false};
    // Sends each slow connection one byte a second. The 47-byte head is repeated from its start
    // when used up, and since it holds no blank line the server never sees the headers end. The
    // server may close these connections meanwhile, hence MSG_NOSIGNAL.
    std::thread trickle([&] {
        const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (size_t at = 0; !done; ++at) {
            for (int fd : slow)
                ::send(fd, head.data() + (at % head.size()), 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // Gives the server time to accept the connections and receive the first slow bytes before the
    // measuring starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        // A new client each time, so the figure includes connecting and being accepted, which is
        // where a server short of free workers would stall.
        auto r = s.client().Get("/health");
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        QVERIFY(r && r->status == 200);
    }
    // The thread ends before the descriptors are closed; otherwise it could write to a number that
    // has been given to another connection.
    done = true;
    trickle.join();
    for (int fd : idle)
        ::close(fd);
    for (int fd : slow)
        ::close(fd);
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    qInfo("/health beside 200 idle and 16 slow-header connections: median %.1f ms, worst %.1f ms", median(latencies), worst);
    // The worst of the 20 counts, not the median: a single request held up by the other
    // connections is enough to fail.
    QVERIFY2(worst < 100, std::to_string(worst).c_str());
}

void TestServerAbuse::longReferenceTextsAreRefusedBeforeScoring()
{
    ServerProcess s;
    auto c = s.client();
    const double before = s.memoryMb();
    std::string words;
    for (int i = 0; i < 100000; ++i)
        words += "word ";
    QElapsedTimer timer;
    timer.start();
    // The recording is a real one, so the text of 500,000 bytes is the one thing to refuse.
    auto r = postAssess(c, speech(), words);
    const qint64 took = timer.elapsed();
    QVERIFY(r);
    QCOMPARE(r->status, 422);
    QVERIFY(r->body.find("too long") != std::string::npos);
    qInfo("100,000-word reference: %lld ms, memory %.0f -> %.0f MB", took, before, s.memoryMb());
    QVERIFY2(took < 2000, std::to_string(took).c_str());
    QVERIFY(s.memoryMb() - before < 64);
    // 101 short words are past the limit too; 100 are not.
    std::string hundredOne;
    // Just 303 bytes in all, so it is the number of words that is refused here, not the length of
    // the text.
    for (int i = 0; i < 101; ++i)
        hundredOne += "go ";
    QCOMPARE(postAssess(c, speech(), hundredOne)->status, 422);
}

void TestServerAbuse::scoringIsBoundedUnderParallelClients()
{
    // AddressSanitizer keeps up to 256 MB of freed memory in quarantine; without it the
    // figures are the program's own.
    ServerProcess s({"KESTRUNE_SCORING_SLOTS=2", "KESTRUNE_SCORING_QUEUE=2",
                     "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
    // One second of the recording keeps each scoring short.
    const std::string full = speech();
    // Cuts the recording to its first 16,000 samples and wraps them as a WAV file again. The
    // recording must have at least that many, since the range is not checked.
    const std::string wav = kestrune::server::wavBytes([&] {
        const auto recording = kestrune::server::readWav(full);
        return std::vector<std::int16_t>(recording.samples.begin(), recording.samples.begin() + 16000);
    }());
    // Warm: both slots have scored at once, so every decoder they need exists.
    std::vector<std::thread> warmUp;
    // Two threads for the two slots set above, and two requests each so that they overlap. The
    // answers do not matter here.
    for (int t = 0; t < 2; ++t)
        warmUp.emplace_back([&] {
            auto c = s.client();
            for (int i = 0; i < 2; ++i)
                postAssess(c, wav, "He wants");
        });
    for (std::thread& t : warmUp)
        t.join();
    // The baseline is taken after the warm-up, so that loading the decoders does not count as
    // growth.
    const double warm = s.memoryMb();
    constexpr int clients = 8;
    constexpr int requests = 400;
    std::atomic<int> sent{0}, scored{0}, busy{0}, other{0};
    std::atomic<bool> retryAfterMissing{false};
    std::mutex lock;
    int answered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&] {
            auto c = s.client();
            // fetch_add returns the value before the addition, so exactly the values 0 to 399
            // pass: 400 requests shared among the threads, however fast each one is.
            while (sent.fetch_add(1) < requests) {
                auto r = postAssess(c, wav, "He wants");
                if (r && r->status == 200) {
                    ++scored;
                } else if (r && r->status == 503) {
                    ++busy;
                    // Noted in a flag and checked after the join, because a failing QVERIFY in
                    // here would return from this lambda and not from the test.
                    if (r->get_header_value("Retry-After").empty() || r->body.find("\"detail\"") == std::string::npos)
                        retryAfterMissing = true;
                    // Without the pause, refused clients would use up the 400 requests on quick
                    // 503s before the slots had scored enough of them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                } else {
                    ++other;
                }
                std::lock_guard guard(lock);
                if (++answered % 100 == 0)
                    qInfo("after %d requests: %.0f MB", answered, s.memoryMb());
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double after = s.memoryMb();
    qInfo("400 scoring requests from 8 clients: %d scored, %d busy; memory %.0f MB once warm, %.0f MB after", scored.load(), busy.load(), warm,
          after);
    // Counts a missing response as well as any status but 200 and 503.
    QCOMPARE(other.load(), 0);
    QVERIFY(scored >= 20);
    // Eight clients against two slots and two places in the queue leave up to four without a
    // place, so some must be turned away; none would mean that the limits did not apply.
    QVERIFY(busy > 0);
    QVERIFY(!retryAfterMissing);
    // Some growth is allowed for the allocator: 1000 MB once warm may become 1100 MB, but not
    // more, after 400 requests.
    QVERIFY2(after <= warm * 1.10, (std::to_string(warm) + " -> " + std::to_string(after)).c_str());
}

void TestServerAbuse::parallelWrongLoginsStopAtTheLimit()
{
    ServerProcess s;
    auto c = s.client();
    QCOMPARE(postJson(c, "/auth/register", Json{{"email", "bo@example.org"}, {"username", "bo_b"}, {"password", "right horse"}}), 200);
    // Sized beforehand, so each thread writes its own element and no lock is needed.
    std::vector<int> statuses(40);
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; ++i)
        threads.emplace_back([&, i] {
            auto own = s.client();
            // Name and e-mail, in any case: all count against the one account.
            const char* login = i % 3 == 0 ? "bo_b" : i % 3 == 1 ? "BO@example.org" : "bo@example.org";
            statuses[size_t(i)] = postJson(own, "/auth/login", Json{{"login", login}, {"password", "guess " + std::to_string(i)}});
        });
    for (std::thread& t : threads)
        t.join();
    std::string seen;
    for (int status : statuses)
        seen += std::to_string(status) + " ";
    // Exactly 10, although the 40 guesses arrive together: a gap between reading the count and
    // raising it would let more through. The three spellings are used 14, 13 and 13 times, so a
    // count for each spelling would have let 30 through.
    QVERIFY2(std::count(statuses.begin(), statuses.end(), 401) == 10, seen.c_str());
    QVERIFY2(std::count(statuses.begin(), statuses.end(), 429) == 30, seen.c_str());
    // Even the right password gets 429 now, so the answer does not reveal whether a guess was
    // right.
    QCOMPARE(postJson(c, "/auth/login", Json{{"login", "bo_b"}, {"password", "right horse"}}), 429);
}

void TestServerAbuse::unknownUsersCostTheSameTime()
{
    ServerProcess s;
    auto c = s.client();
    QCOMPARE(postJson(c, "/auth/register", Json{{"email", "cy@example.org"}, {"username", "cy_c"}, {"password", "right horse"}}), 200);
    std::vector<double> known, unknown;
    // The two kinds alternate, so a change in the machine's load falls on both. Seven failures for
    // cy_c stay below the 10 at which 429 begins, and each unknown name is used once.
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(postJson(c, "/auth/login", Json{{"login", "cy_c"}, {"password", "wrong"}}), 401);
        known.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        QCOMPARE(postJson(c, "/auth/login", Json{{"login", "nobody_" + std::to_string(i)}, {"password", "wrong"}}), 401);
        unknown.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    qInfo("login, median: existing user %.1f ms, unknown user %.1f ms", median(known), median(unknown));
    // With a median of 100 ms for the existing user, the unknown one must lie between 60 and 160
    // ms. Of seven values the median is the fourth, so up to three slow outliers do not move it.
    QVERIFY2(median(unknown) > 0.6 * median(known) && median(unknown) < 1.6 * median(known),
             (std::to_string(median(known)) + " vs " + std::to_string(median(unknown))).c_str());
}

void TestServerAbuse::invalidUtf8IsRefusedWithADetail()
{
    ServerProcess s;
    auto c = s.client();
    struct Case {
        const char* name;
        // Kept as a function so that the request is made in the loop below, inside the timed part.
        std::function<httplib::Result()> send;
        int status;
    };
    // FF and FE occur nowhere in UTF-8, C3 must be followed by a continuation byte, which 28 is
    // not, and C0 AF is an overlong form of '/'. The bad path still decodes to 11 bytes, as long
    // as the id in embedRangeMustNotRunBackwards. Bad bytes in the URL or a header give 400, in
    // the body 422.
    const std::vector<Case> cases = {
        {"ranking key", [&] { return c.Get("/ranking?episode_key=%FF%FE"); }, 400},
        {"path", [&] { return c.Get("/youtube/embed/%C3%28abcdefghi?start_ms=0&end_ms=1"); }, 400},
        {"header", [&] { return c.Get("/health", httplib::Headers{{"X-Name", "\xC0\xAF"}}); }, 400},
        {"reference text", [&] { return postAssess(c, speech(), "He wants \xFF\xFE"); }, 422},
        {"JSON body", [&] { return c.Post("/ranking/submit", "{\"episode_key\":\"\xFF\"}", "application/json"); }, 422},
    };
    for (const Case& k : cases) {
        QElapsedTimer timer;
        timer.start();
        auto r = k.send();
        QVERIFY2(r, k.name);
        QVERIFY2(r->status == k.status, (std::string(k.name) + ": " + std::to_string(r->status) + " " + r->body).c_str());
        QVERIFY2(r->body.find("\"detail\"") != std::string::npos, k.name);
        QVERIFY2(timer.elapsed() < 1000, k.name); // refused before any scoring
    }
}

void TestServerAbuse::headerFloodsAreRefused()
{
    ServerProcess s;
    const double before = s.memoryMb();
    // Runs on across the pieces, so no two headers of the flood share a name.
    int n = 0;
    const Exchange flood = pushUntilAnswered(s.port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", [&] {
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += "X-H" + std::to_string(n++) + ": v\r\n";
        return lines;
    }, 30u << 20);
    // The flood holds no blank line, so the request is never complete: the server has to answer in
    // the middle of the headers.
    QCOMPARE(flood.status(), 431);
    QVERIFY2(flood.sent < (8u << 20), std::to_string(flood.sent).c_str());
    std::string many = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 101 headers beside Host, yet only about 1 KB in all, so it is their number that is refused.
    // The next request is the opposite case: one header of 20,000 bytes.
    for (int i = 0; i < 101; ++i)
        many += "X-H" + std::to_string(i) + ": v\r\n";
    // The blank line completes the request, and with maxBytes 0 nothing follows the head.
    QCOMPARE(pushUntilAnswered(s.port, many + "\r\n", [] { return std::string(); }, 0).status(), 431);
    const std::string big = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n";
    QCOMPARE(pushUntilAnswered(s.port, big, [] { return std::string(); }, 0).status(), 431);
    QCOMPARE(s.client().Get("/health")->status, 200);
    qInfo("header flood: %zu bytes sent before the answer; memory %.0f -> %.0f MB", flood.sent, before, s.memoryMb());
    QVERIFY(s.memoryMb() - before < 32);
}

void TestServerAbuse::embedRangeMustNotRunBackwards()
{
    ServerProcess s;
    auto c = s.client();
    // One millisecond backwards is refused, with the parameter named in the answer; an equal start
    // and end is still accepted.
    auto backwards = c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=5000&end_ms=4999");
    QCOMPARE(backwards->status, 400);
    QVERIFY(backwards->body.find("end_ms") != std::string::npos);
    QCOMPARE(c.Get("/youtube/embed/dQw4w9WgXcQ?start_ms=5000&end_ms=5000")->status, 200);
}

void TestServerAbuse::dataFilesAreOwnerOnly()
{
    ServerProcess s;
    auto c = s.client();
    // A write first, so that the database and its -wal and -shm files exist when their modes are
    // read.
    QCOMPARE(postJson(c, "/ranking/submit", Json{{"episode_key", "k"}, {"client_id", "c"}, {"display_name", "A"}, {"score", 5}, {"attempts", 1}}), 200);
    // Gives the nine permission bits, or -1 if stat() fails, so a file that is not there fails the
    // comparison too.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(s.dataDir()), 0700);
    for (const char* name : {"kestrune-server.sqlite", "kestrune-server.sqlite-wal", "kestrune-server.sqlite-shm", "login-record.key"})
        QVERIFY2(mode(s.dataDir() + "/" + name) == 0600, name);
}

void TestServerAbuse::anExistingDataFolderKeepsItsMode()
{
    QTemporaryDir shared;
    const std::string existing = shared.filePath("existing").toStdString();
    QVERIFY(std::filesystem::create_directory(existing));
    // Set outright, because the mode create_directory() gives depends on the umask of whoever runs
    // the test.
    QCOMPARE(::chmod(existing.c_str(), 0755), 0);
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    {
        // Overrides the folder that start() sets by default, so s.dataDir() does not name it and
        // the paths are built from existing. The server is stopped at the end of this block,
        // before the second one starts.
        ServerProcess s({"KESTRUNE_DATA_DIR=" + QString::fromStdString(existing)});
        auto c = s.client();
        QCOMPARE(postJson(c, "/ranking/submit", Json{{"episode_key", "k"}, {"client_id", "c"}, {"display_name", "A"}, {"score", 5}, {"attempts", 1}}), 200);
        // Made by someone else: its mode is theirs. The server's own files in it are still owner-only.
        QCOMPARE(mode(existing), 0755);
        for (const char* name : {"kestrune-server.sqlite", "kestrune-server.sqlite-wal", "kestrune-server.sqlite-shm", "login-record.key"})
            QVERIFY2(mode(existing + "/" + name) == 0600, name);
    }
    // A folder the server makes, under folders it makes too, is owner-only.
    const std::string made = shared.filePath("new/deeper/data").toStdString();
    // Neither new nor deeper exists yet, so the server has to create the whole path.
    ServerProcess s({"KESTRUNE_DATA_DIR=" + QString::fromStdString(made)});
    QCOMPARE(mode(made), 0700);
    QCOMPARE(mode(existing), 0755);
}

void TestServerAbuse::theServerEndsWhenItsStdinCloses_data()
{
    QTest::addColumn<bool>("option");  // started with --exit-on-stdin-close
    QTest::addColumn<QString>("input"); // "pipe": this test holds the write end and closes it;
                                        // "parent": another process holds it and is killed with SIGKILL;
                                        // "null": /dev/null, at its end from the start
    QTest::addColumn<bool>("ends");
    // In all six rows ends equals option: how the input closes makes no difference, and without
    // the option the server runs on.
    QTest::newRow("asked, the pipe closed") << true << "pipe" << true;
    QTest::newRow("asked, the holder killed") << true << "parent" << true;
    QTest::newRow("asked, no input from the start") << true << "null" << true;
    QTest::newRow("not asked, the pipe closed") << false << "pipe" << false;
    QTest::newRow("not asked, the holder killed") << false << "parent" << false;
    QTest::newRow("not asked, started by hand with </dev/null") << false << "null" << false;
}

void TestServerAbuse::theServerEndsWhenItsStdinCloses()
{
    QFETCH(bool, option);
    QFETCH(QString, input);
    QFETCH(bool, ends);
    // The holder of the pipe's write end in "parent": a process that never writes (sleep), its
    // standard output piped to the server's standard input.
    QProcess holder;
    const QStringList arguments = option ? QStringList{"--exit-on-stdin-close"} : QStringList{};
    if (input == "null" && option) {
        // Its input ends before it listens: it may stop before it says so, so it is watched here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir home;
        env.insert("KESTRUNE_PORT", QString::number(freePort()));
        env.insert("KESTRUNE_DATA_DIR", home.filePath("data"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess server;
        server.setProcessEnvironment(env);
        server.setStandardInputFile(QProcess::nullDevice());
        server.start(qEnvironmentVariable("KESTRUNE_SERVER_UNDER_TEST", KESTRUNE_SERVER_BINARY), arguments);
        QVERIFY(server.waitForStarted(10000));
        QVERIFY2(server.waitForFinished(30000), "the server did not end on an input at its end");
        // A normal exit with code 0 tells an orderly stop from a crash, which would end the
        // process as well.
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        return;
    }
    // Called inside the constructor, before the server is launched, as both redirections require.
    // holder is declared before s, so it is still there when s is destroyed.
    ServerProcess s({}, arguments, [&](QProcess& server) {
        if (input == "null")
            server.setStandardInputFile(QProcess::nullDevice());
        if (input == "parent") {
            holder.setStandardOutputProcess(&server);
            holder.start("sleep", {"600"});
        }
    });
    if (input == "parent")
        QVERIFY(holder.waitForStarted(10000));
    QCOMPARE(s.client().Get("/health")->status, 200);
    // It runs as long as its input is open.
    QVERIFY(!s.process.waitForFinished(1000));

    QElapsedTimer sinceClosed;
    if (input == "pipe")
        s.process.closeWriteChannel();
    // The killed process closes nothing itself. The kernel closes its descriptors, and with the
    // last write end gone the server reads an end of file.
    if (input == "parent") {
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));
    }
    sinceClosed.start();
    if (ends) {
        // Within 3 s is what a program relies on; the bound here is generous for a busy machine.
        QVERIFY2(s.process.waitForFinished(20000), "the server still runs after its input closed");
        qInfo("the server ended %lld ms after its input closed", sinceClosed.elapsed());
        QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.process.exitCode(), 0);
        // start() has already taken the output up to "listening on", so these words come from the
        // stop.
        QVERIFY2(s.process.readAllStandardError().contains("standard input closed"), "no word of why it stopped");
        // The database was closed cleanly: no write-ahead log is left to replay.
        QVERIFY(!std::filesystem::exists(s.dataDir() + "/kestrune-server.sqlite-wal") ||
                std::filesystem::file_size(s.dataDir() + "/kestrune-server.sqlite-wal") == 0);
    } else {
        // Without the option the closed input changes nothing: the server is still running 2 s
        // later and answers.
        QVERIFY(!s.process.waitForFinished(2000));
        QCOMPARE(s.client().Get("/health")->status, 200);
    }
}

void TestServerAbuse::acknowledgedWritesSurviveKill()
{
    ServerProcess s;
    std::mutex lock;
    // The ids whose 200 has reached this side, from both rounds; the writers share it, so
    // inserting takes the lock.
    std::set<std::string> acknowledged;
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 6; ++t)
            writers.emplace_back([&, t] {
                auto c = s.client();
                c.set_connection_timeout(1, 0);
                for (int i = 0; !stop; ++i) {
                    // Round, thread and turn, such as "r1-3-17", make each id unique, so each
                    // write can be looked up by its client_id at the end.
                    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(i);
                    const Json body{{"episode_key", "burst-" + id}, {"client_id", id}, {"display_name", "A"}, {"score", 50}, {"attempts", 1}};
                    auto r = c.Post("/ranking/submit", body.dump(), "application/json");
                    // No response means that the server is gone or the answer was lost. The write
                    // may or may not have been stored, so the id is not noted.
                    if (!r)
                        return;
                    if (r->status == 200) {
                        std::lock_guard guard(lock);
                        acknowledged.insert(id);
                    }
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Killed while the writers are still posting, and only then are they told to stop; the
        // other order would let the burst run dry before the kill.
        s.killHard();
        stop = true;
        for (std::thread& w : writers)
            w.join();
        // Starts on the same folder, so the server has to recover the database as the kill left
        // it. The port is new, and the next round's writers make their own clients for it.
        s.start();
        QCOMPARE(s.client().Get("/health")->status, 200);
    }
    s.stop();
    SQLite::Database db(s.dataDir() + "/kestrune-server.sqlite", SQLite::OPEN_READONLY);
    QCOMPARE(db.execAndGet("PRAGMA integrity_check").getString(), std::string("ok"));
    std::set<std::string> present;
    SQLite::Statement rows(db, "SELECT client_id FROM ranking_entries");
    while (rows.executeStep())
        present.insert(rows.getColumn(0).getString());
    // Checks one direction: each acknowledged id must be in the table. Rows that were stored but
    // not acknowledged before the kill are allowed.
    size_t missing = 0;
    for (const std::string& id : acknowledged)
        missing += present.count(id) ? 0 : 1;
    qInfo("kill -9 twice during write bursts: %zu acknowledged writes, %zu missing", acknowledged.size(), missing);
    // With no acknowledged writes the next check would pass without proving anything.
    QVERIFY(acknowledged.size() > 100);
    QCOMPARE(missing, size_t(0));
}

// Makes a main() with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_server_abuse.moc"
