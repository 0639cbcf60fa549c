/*
 * Runs HttpClient against local helper servers and ports, and checks both the decoded answers and
 * the HttpClientException that each kind of failure becomes. The networked tests build a client on
 * the helper's address, call send and run it to its end with test::waitFor; failureOf and errorOf
 * catch what that wait throws, so kind and wording can be compared afterwards. A scripted route
 * has to be registered before the request that uses it. The text tests go further and check what
 * describeHttpError and textForm make of a failure. The tests share no state, so they can run
 * alone or in any order.
 */
#include "core/util/app_exception.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "data/api/http_client.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace kestrune;
using namespace std::chrono_literals;
using Kind = HttpClientException::Kind;

namespace {

// Returns the exception as a copy, so kind and message stay readable after the handler has ended.
// An exception of another type passes through and fails the test, and a request that succeeds
// becomes a runtime_error, so a test that expects a failure cannot pass by accident. The request
// is taken by value, which lets a caller send the same object again.
HttpClientException failureOf(HttpClient& client, HttpRequest request)
{
    try {
        test::waitFor(client.send(std::move(request)));
    } catch (const HttpClientException& e) {
        return e;
    }
    throw std::runtime_error("the request succeeded");
}

// Catches every exception type, because describeHttpError works on an exception_ptr. A null result
// means the request succeeded, so callers check it before use.
std::exception_ptr errorOf(HttpClient& client, HttpRequest request)
{
    try {
        test::waitFor(client.send(std::move(request)));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Sets nothing but the path. The method keeps its default, which has to match the "GET" routes
// registered on the scripted server.
HttpRequest getPath(const QString& path)
{
    HttpRequest r;
    r.path = path;
    return r;
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void durationText();
    void badResponseMessage();
    // Qt Test pairs a slot with the one of the same name plus _data: that one fills the table, and
    // the test then runs once for each row.
    void describesUnconvertedFailures_data();
    void describesUnconvertedFailures();
    void describesOtherErrors();
    void connectionFailures();
    void connectTimeout();
    void receiveTimeout();
    void sendTimeout();
    void decodesBodiesAndSendsQueries();
};

void TestHttpClient::durationText()
{
    // Hours are not padded, minutes and seconds take two digits, and the fraction has six: 60 s
    // gives 0 hours, 01 minutes, 00.000000 seconds.
    QCOMPARE(HttpClientException::durationText(60s), QStringLiteral("0:01:00.000000"));
    QCOMPARE(HttpClientException::durationText(200ms), QStringLiteral("0:00:00.200000"));
    // The mixed units add up in microseconds, and the 7 is padded to 000007 rather than shown as
    // .7.
    QCOMPARE(HttpClientException::durationText(3h + 2min + 5s + 7us), QStringLiteral("3:02:05.000007"));
}

void TestHttpClient::badResponseMessage()
{
    // The message is made of exactly four lines joined by newlines, so the parts can be checked by
    // index.
    const QStringList lines = HttpClientException::badResponseMessage(502).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].contains(QStringLiteral("502")));
    QCOMPARE(lines[1], QStringLiteral("The status code of 502 has the following meaning: \"Server error - the server failed to "
                                      "fulfil an apparently valid request\""));
    QVERIFY(lines[2].contains(QStringLiteral("https://")));
    QCOMPARE(lines[3], QStringLiteral("In order to resolve this exception you typically have either to verify and fix your "
                                      "request code or you have to fix the server code."));
    // 99 is the first value below the accepted range of 100 to 599, so it gets the text for
    // non-standard codes.
    QVERIFY(HttpClientException::badResponseMessage(99).contains(
        QStringLiteral("\"A response with a status code that is not within the range of inclusive 100 to exclusive 600is a "
                       "non-standard response, possibly due to the server's software\"")));
    QVERIFY(HttpClientException::badResponseMessage(302).contains(QStringLiteral("\"Redirection: further action")));
}

// The rows cover the order of choice: a usable "detail" of a JSON object comes first, then a plain
// text body with its outer whitespace trimmed, and otherwise the failure's own message.
void TestHttpClient::describesUnconvertedFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("expected"); // "<message>": the failure's own message
    QTest::newRow("plain text") << 503 << "  Service Unavailable \n" << "text/plain" << "Service Unavailable";
    // JSON sent as text/plain is still recognised when it is an object, as the next two rows show.
    // An array stays ordinary text and is only trimmed.
    QTest::newRow("JSON text of an array") << 500 << " [1, 2] " << "text/plain" << "[1, 2]";
    QTest::newRow("JSON text of an object without detail") << 500 << R"({"error":"x"})" << "text/plain" << "<message>";
    QTest::newRow("JSON text of an object with detail") << 500 << R"({"detail":"From text"})" << "text/plain" << "From text";
    QTest::newRow("detail string") << 400 << R"({"detail":"Bad URL"})" << "application/json" << "Bad URL";
    // An empty detail counts as none, so the user does not get a blank description.
    QTest::newRow("detail empty") << 400 << R"({"detail":""})" << "application/json" << "<message>";
    QTest::newRow("no detail") << 404 << R"({"other":1})" << "application/json" << "<message>";
    // Items are described one by one and joined with "; ". A null msg falls back to message,
    // giving c. A msg that is not a string does not count, so {"msg":3} is written out whole as
    // {msg: 3}.
    QTest::newRow("detail list picks msg or message")
        << 422 << R"({"detail":[{"msg":"a","loc":["x"]},{"message":"b"},{"msg":null,"message":"c"},{"msg":3},"plain",[1,2.5]]})"
        << "application/json"
        << "a; b; c; {msg: 3}; plain; [1, 2.5]";
    // The number keeps its fraction: 85.0 must not turn into 85.
    QTest::newRow("detail number") << 400 << R"({"detail":85.0})" << "application/json" << "85.0";
    QTest::newRow("detail object") << 400 << R"({"detail":{"code":7,"why":null,"ok":true}})" << "application/json"
                                   << "{code: 7, why: null, ok: true}";
    // Unlike the text/plain array above, an array declared as JSON is not shown to the user.
    QTest::newRow("top-level array") << 400 << R"(["a"])" << "application/json" << "<message>";
    QTest::newRow("no body") << 500 << "" << "text/plain" << "<message>";
    // Spells the text out in full, while the row before it relies on test::badResponseText. A
    // mistake shared by that helper and the client would show here.
    QTest::newRow("no body, whole text")
        << 404 << "" << "text/plain"
        << "The response has the status code 404, and this client is set to fail on that status code.\n"
           "The status code of 404 has the following meaning: \"Client error - the request contains bad syntax or "
           "cannot be fulfilled\"\n"
           "Read more about status codes at https://developer.mozilla.org/en-US/docs/Web/HTTP/Status\n"
           "In order to resolve this exception you typically have either to verify and fix your request code or you "
           "have to fix the server code.";
}

void TestHttpClient::describesUnconvertedFailures()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QString, expected);
    test::ScriptedServer server;
    server.on("GET", "/x", {status, body.toStdString(), contentType.toStdString()});
    HttpClient client(server.baseUrl());
    const auto error = errorOf(client, getPath(QStringLiteral("/x")));
    QVERIFY(error);
    // The placeholder stands for a text that depends on the row's status, so it can be filled in
    // only here.
    if (expected == QLatin1String("<message>"))
        expected = test::badResponseText(status);
    QCOMPARE(describeHttpError(error), expected);
    // Holds for every row: the body changes the description, but not the text form's prefix.
    QVERIFY(textForm(error).startsWith(QStringLiteral("HttpClientException [bad response]: ")));
}

void TestHttpClient::describesOtherErrors()
{
    // Each type brings its own prefix: "Bad state: " for StateError, "Exception: " for
    // AppException, and none for a standard exception, whose what() is used as it is.
    QCOMPARE(describeHttpError(std::make_exception_ptr(StateError(QStringLiteral("Recording file is empty. Try Record again.")))),
             QStringLiteral("Bad state: Recording file is empty. Try Record again."));
    QCOMPARE(describeHttpError(std::make_exception_ptr(AppException(QStringLiteral("Nope")))), QStringLiteral("Exception: Nope"));
    QCOMPARE(describeHttpError(std::make_exception_ptr(std::runtime_error("plain"))), QStringLiteral("plain"));
    // Without a message the text form stands in, cause included.
    const HttpClientException bare(Kind::Cancel, std::nullopt, std::nullopt,
                                   std::make_exception_ptr(AppException(QStringLiteral("why"))));
    // The missing message leaves nothing after the colon, hence the space just before the line
    // break. The cause follows in its own text form.
    QCOMPARE(describeHttpError(std::make_exception_ptr(bare)),
             QStringLiteral("HttpClientException [request cancelled]: \nError: Exception: why"));
}

// Three different causes have to end in the same kind: a refused connection, a host name that does
// not resolve, and a connection dropped after the request was made.
void TestHttpClient::connectionFailures()
{
    {
        HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
        const HttpClientException e = failureOf(client, getPath(QStringLiteral("/health")));
        QCOMPARE(e.kind(), Kind::ConnectionError);
        QVERIFY2(e.message()->startsWith(QStringLiteral("The connection errored: ")), qPrintable(*e.message()));
        QVERIFY2(e.message()->contains(QStringLiteral("refused")), qPrintable(*e.message()));
        QVERIFY(e.textForm().startsWith(QStringLiteral("HttpClientException [connection error]: The connection errored: ")));
    }
    {
        // A reserved name that never resolves.
        HttpClient client(QUrl(QStringLiteral("http://kestrune-test.invalid")));
        const HttpClientException e = failureOf(client, getPath(QStringLiteral("/health")));
        QCOMPARE(e.kind(), Kind::ConnectionError);
        QVERIFY2(e.message()->startsWith(QStringLiteral("The connection errored: Failed host lookup")), qPrintable(*e.message()));
    }
    {
        test::ScriptedServer server;
        server.on("GET", "/drop", {.dropConnection = true});
        HttpClient client(server.baseUrl());
        const HttpClientException e = failureOf(client, getPath(QStringLiteral("/drop")));
        QCOMPARE(e.kind(), Kind::ConnectionError);
        QVERIFY(e.message()->contains(QStringLiteral("connection")));
    }
}

void TestHttpClient::connectTimeout()
{
    // The port has to leave the connection attempt pending. A closed port would refuse it at once
    // and give ConnectionError instead.
    test::UnansweredPort port;
    HttpClient::Options options;
    // This limit belongs to the client's options, while the receive and send limits below are set
    // on the single request.
    options.connectTimeout = 300ms;
    HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port.port())), options);
    QElapsedTimer clock;
    clock.start();
    const HttpClientException e = failureOf(client, getPath(QStringLiteral("/health")));
    QCOMPARE(e.kind(), Kind::ConnectionTimeout);
    // The lower bound shows that the client really waited, with 50 ms of slack below the 300 ms
    // limit. The wide upper bound allows for a slow machine.
    QVERIFY(clock.elapsed() >= 250 && clock.elapsed() < 20000);
    QVERIFY(e.message()->startsWith(
        QStringLiteral("The request connection took longer than 0:00:00.300000 and it was aborted.")));
    QVERIFY(e.textForm().startsWith(QStringLiteral("HttpClientException [connection timeout]: ")));
}

void TestHttpClient::receiveTimeout()
{
    test::ScriptedServer server;
    // The answer comes 3000 ms after the request, far beyond the 200 ms limit set below, so only
    // the timeout can end the wait early.
    server.on("GET", "/slow", {.delay = 3000ms});
    HttpClient client(server.baseUrl());
    HttpRequest request = getPath(QStringLiteral("/slow"));
    request.receiveTimeout = 200ms;
    QElapsedTimer clock;
    clock.start();
    const HttpClientException e = failureOf(client, request);
    QCOMPARE(e.kind(), Kind::ReceiveTimeout);
    QVERIFY(clock.elapsed() < 2900); // before the server would have answered
    QVERIFY(e.message()->startsWith(QStringLiteral("The request took longer than 0:00:00.200000 to receive data. It was aborted.")));

    // Within its limit the same request succeeds.
    server.on("GET", "/slow", {.body = R"({"ok":true})", .delay = 100ms});
    // The route now answers after 100 ms with a body, well within 3000 ms. The body compared below
    // shows that this second answer replaced the first.
    request.receiveTimeout = 3000ms;
    QCOMPARE(test::waitFor(client.send(request)).data, nlohmann::ordered_json::parse(R"({"ok":true})"));
}

void TestHttpClient::sendTimeout()
{
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("big.wav"));
    {
        // The inner block closes the file before the client opens it, so all buffered data is on
        // disk by then.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 64 blocks of 1 MiB make 64 MiB. The upload has to be larger than the socket buffers can
        // take; a small file would count as sent although nobody reads it, and the send limit
        // would not be reached.
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            file.write(block);
    }
    test::StalledReader stalled;
    HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(stalled.port())));
    HttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/assess");
    request.file = MultipartFile{QStringLiteral("audio"), path, QStringLiteral("big.wav"), QStringLiteral("audio/x-wav")};
    request.sendTimeout = 500ms;
    QElapsedTimer clock;
    clock.start();
    const HttpClientException e = failureOf(client, request);
    QCOMPARE(e.kind(), Kind::SendTimeout);
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(e.message()->startsWith(QStringLiteral("The request took longer than 0:00:00.500000 to send data. It was aborted.")));
}

void TestHttpClient::decodesBodiesAndSendsQueries()
{
    test::ScriptedServer server;
    server.on("GET", "/json", {200, R"({"b":1,"a":[2.0]})"});
    server.on("GET", "/text", {200, "hello", "text/plain"});
    // The answer claims to be JSON but does not parse. The client then hands over the raw text as
    // a JSON string instead of failing.
    server.on("GET", "/broken", {200, "{not json", "application/json"});
    HttpClient client(server.baseUrl());

    const auto json = test::waitFor(client.send(getPath(QStringLiteral("/json"))));
    QCOMPARE(QString::fromStdString(json.data.dump()), QStringLiteral(R"({"b":1,"a":[2.0]})")); // order and 2.0 kept
    QCOMPARE(test::waitFor(client.send(getPath(QStringLiteral("/text")))).data, nlohmann::ordered_json("hello"));
    QCOMPARE(test::waitFor(client.send(getPath(QStringLiteral("/broken")))).data, nlohmann::ordered_json("{not json"));

    HttpRequest query = getPath(QStringLiteral("/json"));
    // The value holds characters with a meaning in a URL. Left unescaped, the & would end the
    // value early and start a second parameter. The é becomes its two UTF-8 bytes, %C3%A9.
    query.query = {{QStringLiteral("episode_key"), QStringLiteral("yt:a&b=c d/é")}};
    QCOMPARE(client.urlFor(query).toString(QUrl::FullyEncoded),
             server.baseUrl().toString() + QStringLiteral("/json?episode_key=yt%3Aa%26b%3Dc%20d%2F%C3%A9"));
    // Waiting for the answer guarantees that the server has received the request before
    // lastRequest is read.
    test::waitFor(client.send(query));
    const auto params = server.lastRequest().params;
    QCOMPARE(params.size(), 1u);
    // The server's decoded value equals the original, so the encoding checked above survives the
    // round trip.
    QCOMPARE(QString::fromStdString(params.begin()->second), QStringLiteral("yt:a&b=c d/é"));
}

// Provides a QCoreApplication, whose event loop the network calls need. The .moc include belongs
// to it, since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
