#include "core/util/app_exception.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "data/api/backend_client.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QtTest>

using namespace kestrune;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Runs a task to its end and turns whatever it throws into the text under test. A task that
// succeeds yields a marker instead, so a comparison with an expected error fails visibly rather
// than passing on an empty string.
template <class T>
QString failureText(QCoro::Task<T> task)
{
    try {
        test::waitFor(std::move(task));
    } catch (...) {
        // The exception has to be fetched inside the handler; after the catch block
        // std::current_exception() is null.
        return textForm(std::current_exception());
    }
    return QStringLiteral("<no failure>");
}

// Decodes the recorded bytes as UTF-8, so bodies with non-ASCII letters can be compared with
// ordinary string literals.
QString bodyOf(const test::RecordedRequest& r)
{
    return QString::fromStdString(r.body);
}

} // namespace

// QtTest pairs a slot with its _data slot by name alone. Renaming one without the other leaves the
// test running with no rows, and QFETCH then fails.
class TestBackendClient : public QObject {
    Q_OBJECT

private slots:
    void failuresCarryTheBackendDetail_data();
    void failuresCarryTheBackendDetail();
    void backendDownIsAConnectionError();
    void readingRules_data();
    void readingRules();
    void readsThroughRealCalls();
    void requestBodiesByteForByte();
    void assessUploadsThreePartsInOrder_data();
    void assessUploadsThreePartsInOrder();
    void assessFailsBeforeSendingWithoutTheFile();
    void fetchMeAndLogout();
    void resendConfirmationMessage_data();
    void resendConfirmationMessage();
    void everyCallRunsWithItsTimeouts();
};

void TestBackendClient::failuresCarryTheBackendDetail_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("contentType");
    // The marker stands in for a text that depends on the status; the test replaces it before
    // comparing.
    QTest::addColumn<QString>("expected"); // "<bad response>": the HTTP client's message
    QTest::newRow("detail string") << 400 << R"({"detail":"That is not a YouTube link."})" << "application/json"
                                   << "Exception: That is not a YouTube link.";
    // A list is rendered item by item and joined with "; ". Keys keep the order in which they were
    // sent, strings lose their quotes, and the number stays 1.5.
    QTest::newRow("detail array rendered whole")
        << 422 << R"({"detail":[{"loc":["body","url"],"msg":"Field required","type":"missing"},{"msg":"x","n":1.5}]})"
        << "application/json" << "Exception: {loc: [body, url], msg: Field required, type: missing}; {msg: x, n: 1.5}";
    // An empty detail counts as none, so the status-based message is shown instead of a blank
    // error.
    QTest::newRow("empty detail") << 400 << R"({"detail":""})" << "application/json" << "<bad response>";
    QTest::newRow("no detail") << 409 << R"({"error":"x"})" << "application/json" << "<bad response>";
    // Only strings and lists are rendered. An object under detail falls back to the status-based
    // message, as do bodies that are not JSON.
    QTest::newRow("detail of another type") << 500 << R"({"detail":{"a":1}})" << "application/json" << "<bad response>";
    QTest::newRow("HTML body") << 502 << "<html><body>Bad Gateway</body></html>" << "text/html" << "<bad response>";
    QTest::newRow("plain text body") << 503 << "Service Unavailable" << "text/plain" << "<bad response>";
}

void TestBackendClient::failuresCarryTheBackendDetail()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QString, expected);
    test::ScriptedServer server;
    server.on("POST", "/youtube/metadata", {status, body.toStdString(), contentType.toStdString()});
    BackendClient client(server.baseUrl());
    // Builds the fallback from the row's own status, so the 409 and 502 rows expect different
    // texts although both hold the same marker.
    if (expected == QLatin1String("<bad response>"))
        expected = QStringLiteral("Exception: ") + test::badResponseText(status);
    // Compares the whole text, so neither the prefix nor any addition to the backend's wording can
    // change unnoticed.
    QCOMPARE(failureText(client.fetchYoutubeMetadata(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"))), expected);
}

void TestBackendClient::backendDownIsAConnectionError()
{
    BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
    const QString text = failureText(client.fetchReadiness());
    // Only the prefix and the word "refused" are fixed, because the rest of the message comes from
    // lower layers.
    QVERIFY2(text.startsWith(QStringLiteral("Exception: The connection errored: ")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("refused")));
    // The two calls ask for different paths, yet the texts must be equal: a connection error must
    // not depend on which call met it.
    QCOMPARE(failureText(client.ensureReachable()), text);
}

void TestBackendClient::readingRules_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // the fields, or "fails"
    QTest::newRow("assess {}") << "assess" << "{}" << "0 0 0 words=0 text=absent";
    QTest::newRow("assess full") << "assess"
                                 << R"({"pronunciation_score":85,"fluency_score":90.5,"accuracy_score":70.25,"recognized_text":"hi",
                                       "words":[{"word":"hi","accuracy":99,"offset_ms":100,"duration_ms":300,
                                                 "phonemes":[{"phoneme":"h","accuracy":98.5},{}]}],"extra":[1]})"
                                 << "85 90.5 70.25 words=1 text=hi | hi 99 100 300 [h 98.5, 0]";
    QTest::newRow("word without offsets") << "assess" << R"({"words":[{"word":"a"}]})" << "0 0 0 words=1 text=absent | a 0 - - []";
    QTest::newRow("offset 120.0 refused") << "assess" << R"({"words":[{"offset_ms":120.0}]})" << "fails";
    QTest::newRow("offset 120.5 refused") << "assess" << R"({"words":[{"offset_ms":120.5}]})" << "fails";
    QTest::newRow("string score refused") << "assess" << R"({"pronunciation_score":"85"})" << "fails";
    QTest::newRow("words not a list") << "assess" << R"({"words":{}})" << "fails";
    QTest::newRow("word not an object") << "assess" << R"({"words":["hi"]})" << "fails";
    QTest::newRow("recognized text number") << "assess" << R"({"recognized_text":5})" << "fails";
    QTest::newRow("readiness configured") << "readiness" << R"({"azure_speech_configured":true})" << "true true";
    QTest::newRow("readiness {}") << "readiness" << "{}" << "false false";
    QTest::newRow("readiness unreachable") << "readiness"
                                           << R"({"azure_speech_configured":true,"azure_speech_reachable":false,"azure_speech_region":null})"
                                           << "true false";
    QTest::newRow("readiness region number") << "readiness" << R"({"azure_speech_region":1})" << "fails";
    QTest::newRow("model downloading")
        << "readiness"
        << R"({"azure_speech_configured":true,"pronunciation_model":{"name":"a/b","state":"downloading","bytes":5,"total":10,"percent":50,"error":null}})"
        << "true true model=downloading 5/10 50% ''";
    QTest::newRow("model failed") << "readiness" << R"({"pronunciation_model":{"state":"failed","error":"The hub is away."}})"
                                  << "false false model=failed 0/0 0% 'The hub is away.'";
    QTest::newRow("model in a state of a later server") << "readiness" << R"({"pronunciation_model":{"state":"warming"}})"
                                                        << "false false model=off 0/0 0% ''";
    QTest::newRow("model null") << "readiness" << R"({"pronunciation_model":null})" << "false false";
    QTest::newRow("model not an object") << "readiness" << R"({"pronunciation_model":"ready"})" << "fails";
    QTest::newRow("model percent as text") << "readiness" << R"({"pronunciation_model":{"state":"ready","percent":"100"}})" << "fails";
    QTest::newRow("assess names its scorer") << "assess" << R"({"scorer":"local"})" << "0 0 0 words=0 text=absent scorer=local";
    QTest::newRow("assess scorer number") << "assess" << R"({"scorer":1})" << "fails";
    QTest::newRow("metadata {}") << "metadata" << "{}" << "YouTube true ''";
    QTest::newRow("metadata no captions") << "metadata" << R"({"title":"T","captions_available":false,"captions_note":"none","video_id":null})"
                                          << "T false 'none'";
    QTest::newRow("metadata boolean as string") << "metadata" << R"({"captions_available":"no"})" << "fails";
    QTest::newRow("transcribe {}") << "transcribe" << "{}" << "azure segments=0";
    QTest::newRow("transcribe null segments") << "transcribe" << R"({"segments":null,"source":"youtube"})" << "youtube segments=0";
    QTest::newRow("transcript truncates") << "transcribe"
                                          << R"({"segments":[{"start_ms":123.9,"end_ms":null,"text":"Hi","words":[{"word":"Hi","offset_ms":5.7},{}]}]})"
                                          << "azure segments=1 | 123 0 Hi [Hi 5 0, '' 0 0]";
    QTest::newRow("auth without token") << "auth" << R"({"user":{"user_id":"u1","email":"a@b.c","username":"ann","email_verified":true}})"
                                        << "u1 a@b.c ann true token='' message=absent";
    QTest::newRow("auth null user") << "auth" << R"({"user":null,"session_token":"t","message":"hi","email_sent":true})"
                                    << "'' '' '' false token='t' message=hi";
    QTest::newRow("auth verified as text") << "auth" << R"({"user":{"email_verified":"true"}})" << "fails";
    QTest::newRow("auth user as list") << "auth" << R"({"user":[]})" << "fails";
    QTest::newRow("ranking entry {}") << "ranking" << R"({"entries":[{}],"episode_key":"yt:x"})" << "'' Learner 0 0 true";
    QTest::newRow("ranking attempts truncate") << "ranking" << R"({"entries":[{"client_id":"c","display_name":"Ann","score":91,"attempts":3.7,"is_guest":false}]})"
                                               << "c Ann 91 3 false";
    QTest::newRow("ranking episode key number") << "ranking" << R"({"episode_key":7})" << "fails";
    QTest::newRow("ranking place past the cap") << "ranking" << R"({"entries":[{"client_id":"c","place":102}]})"
                                                << "c Learner 0 0 true #102";
    QTest::newRow("ranking place of another kind is left unread")
        << "ranking" << R"({"entries":[{"client_id":"a","place":"2nd"},{"client_id":"b","place":2.5},{"client_id":"c","place":0}]})"
        << "a Learner 0 0 true; b Learner 0 0 true; c Learner 0 0 true";
}

void TestBackendClient::readingRules()
{
    QFETCH(QString, record);
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const Json value = Json::parse(json.toStdString());
    auto opt = [](const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
    QString actual;
    try {
        if (record == QLatin1String("assess")) {
            const AssessResult r = AssessResult::fromJson(value);
            actual = QStringLiteral("%1 %2 %3 words=%4 text=%5")
                         .arg(r.pronunciationScore)
                         .arg(r.fluencyScore)
                         .arg(r.accuracyScore)
                         .arg(r.words.size())
                         .arg(r.recognizedText.value_or(QStringLiteral("absent")));
            if (r.scorer)
                actual += QStringLiteral(" scorer=") + *r.scorer;
            for (const WordAssessment& w : r.words) {
                QStringList phonemes;
                for (const auto& p : w.phonemes)
                    phonemes << (p.phoneme.isEmpty() ? QString() : p.phoneme + QLatin1Char(' ')) + QString::number(p.accuracy);
                actual += QStringLiteral(" | %1 %2 %3 %4 [%5]")
                              .arg(w.word)
                              .arg(w.accuracy)
                              .arg(opt(w.offsetMs), opt(w.durationMs), phonemes.join(QStringLiteral(", ")));
            }
        } else if (record == QLatin1String("readiness")) {
            const auto r = BackendReadiness::fromJson(value);
            actual = QStringLiteral("%1 %2").arg(r.azureSpeechConfigured ? "true" : "false", r.azureSpeechReachable ? "true" : "false");
            if (const auto& m = r.pronunciationModel) {
                static const char* names[] = {"off", "absent", "downloading", "ready", "failed"};
                actual += QStringLiteral(" model=%1 %2/%3 %4% '%5'").arg(names[int(m->state)]).arg(m->bytes).arg(m->total).arg(m->percent).arg(m->error);
            }
        } else if (record == QLatin1String("metadata")) {
            const auto r = YoutubeMetadataResult::fromJson(value);
            actual = QStringLiteral("%1 %2 '%3'").arg(r.title, r.captionsAvailable ? "true" : "false", r.captionsNote);
        } else if (record == QLatin1String("transcribe")) {
            const auto r = TranscribeResult::fromJson(value);
            actual = QStringLiteral("%1 segments=%2").arg(r.source).arg(r.segments.size());
            for (const auto& s : r.segments) {
                QStringList words;
                for (const auto& w : s.words)
                    words << QStringLiteral("%1 %2 %3").arg(w.word.isEmpty() ? QStringLiteral("''") : w.word).arg(w.offsetMs).arg(w.durationMs);
                actual += QStringLiteral(" | %1 %2 %3 [%4]").arg(s.startMs).arg(s.endMs).arg(s.text, words.join(QStringLiteral(", ")));
            }
        } else if (record == QLatin1String("auth")) {
            const auto r = AuthSessionResult::fromJson(value);
            auto q = [](const QString& s) { return s.isEmpty() ? QStringLiteral("''") : s; };
            actual = QStringLiteral("%1 %2 %3 %4 token='%5' message=%6")
                         .arg(q(r.user.userId), q(r.user.email), q(r.user.username), r.user.emailVerified ? "true" : "false",
                              r.sessionToken, r.message.value_or(QStringLiteral("absent")));
        } else {
            const auto r = RankingBoard::fromJson(value);
            QStringList entries;
            for (const auto& e : r.entries)
                entries << QStringLiteral("%1 %2 %3 %4 %5")
                               .arg(e.clientId.isEmpty() ? QStringLiteral("''") : e.clientId, e.displayName)
                               .arg(e.score)
                               .arg(e.attempts)
                               .arg(e.isGuest ? "true" : "false")
                           + (e.place ? QStringLiteral(" #%1").arg(*e.place) : QString());
            actual = entries.join(QStringLiteral("; "));
        }
    } catch (const JsonReadError&) {
        actual = QStringLiteral("fails");
    }
    QCOMPARE(actual, expected);
}

// Repeats a few reading rules through complete calls, to show that the client passes answers to
// the same readers and lets their failures reach the caller.
void TestBackendClient::readsThroughRealCalls()
{
    test::ScriptedServer server;
    BackendClient client(server.baseUrl());
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true})"});
    // The answer says only "configured", so the second true comes from the default for reachable.
    QCOMPARE(test::waitFor(client.fetchReadiness()), (BackendReadiness{true, true}));

    // A wrong member type fails the whole call with a text that names the member.
    server.on("POST", "/assess", {200, R"({"pronunciation_score":80,"words":[{"word":"a","offset_ms":120.0}]})"});
    // The call needs a file that exists; without one it would fail before any request and the
    // scripted answer would never be read.
    test::TestFolder folder;
    QFile take(folder.filePath(QStringLiteral("take.wav")));
    QVERIFY(take.open(QIODevice::WriteOnly));
    take.write(QByteArray(44, '\0'));
    take.close();
    const QString text = failureText(client.assess(take.fileName(), QStringLiteral("Hello")));
    QVERIFY2(text.contains(QStringLiteral("offset_ms")), qPrintable(text));

    // A successful answer that is not an object is a reading failure too.
    server.on("GET", "/ranking", {200, "[]"});
    QVERIFY(failureText(client.fetchRanking(QStringLiteral("yt:x"))).contains(QStringLiteral("JSON object")));
}

// Fixes member order, number format and escaping of the outgoing bodies. No answers are scripted,
// so each call must also get by with the server's default answer; a failure would be thrown by
// waitFor and end the test.
void TestBackendClient::requestBodiesByteForByte()
{
    test::ScriptedServer server;
    BackendClient client(server.baseUrl());
    // Holds the characters that tempt an encoder: the body must escape the quotes only, leaving
    // "&", "=", "/" and the accented letter as they are.
    const QString url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1 \"é\"/");

    test::waitFor(client.fetchYoutubeMetadata(url));
    auto r = server.lastRequest();
    QCOMPARE(r.path, std::string("/youtube/metadata"));
    QCOMPARE(bodyOf(r), QStringLiteral("{\"url\":\"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1 \\\"é\\\"/\"}"));
    QVERIFY(QString::fromStdString(r.header("Content-Type")).startsWith(QStringLiteral("application/json")));

    test::waitFor(client.transcribeYoutubeCaptions(QStringLiteral("u")));
    QCOMPARE(bodyOf(server.lastRequest()), QStringLiteral(R"({"url":"u"})"));

    // The arguments run email, password, name, but the body puts username before password. The
    // password keeps its surrounding spaces; trimming it would change the credential.
    test::waitFor(client.registerAccount(QStringLiteral("a@b.c"), QStringLiteral(" pw "), QStringLiteral("ann")));
    QCOMPARE(bodyOf(server.lastRequest()), QStringLiteral(R"({"email":"a@b.c","username":"ann","password":" pw "})"));

    test::waitFor(client.loginAccount(QStringLiteral("ann"), QStringLiteral("pw")));
    QCOMPARE(bodyOf(server.lastRequest()), QStringLiteral(R"({"login":"ann","password":"pw"})"));

    test::waitFor(client.resendConfirmation(QStringLiteral("a@b.c")));
    QCOMPARE(bodyOf(server.lastRequest()), QStringLiteral(R"({"email":"a@b.c"})"));

    // The score is a floating-point member, so 85 goes out as 85.0, while attempts stays a plain
    // 4.
    test::waitFor(client.submitRanking(RankingSubmission{QStringLiteral("yt:dQw4w9WgXcQ"), QStringLiteral("c-1"),
                                                         QStringLiteral("Ann"), 85, 4, false, QStringLiteral("Talk")}));
    QCOMPARE(bodyOf(server.lastRequest()),
             QStringLiteral(R"({"episode_key":"yt:dQw4w9WgXcQ","client_id":"c-1","display_name":"Ann","score":85.0,)"
                            R"("attempts":4,"is_guest":false,"episode_title":"Talk"})"));
    test::waitFor(client.submitRanking(RankingSubmission{QStringLiteral("k"), QStringLiteral("c"), QStringLiteral("Learner"),
                                                         72.5, 1, true, QStringLiteral("T")}));
    QVERIFY(bodyOf(server.lastRequest()).contains(QStringLiteral(R"("score":72.5,"attempts":1,"is_guest":true)")));
    // An empty secret is left out altogether, not sent as an empty member; once set below, it
    // follows the title as the last member.
    QVERIFY(!bodyOf(server.lastRequest()).contains(QStringLiteral("client_secret")));
    QCOMPARE(server.lastRequest().header("Authorization"), std::string()); // no session, no bearer
    RankingSubmission guest{QStringLiteral("k"), QStringLiteral("c"), QStringLiteral("Guest"), 60, 1, true, QStringLiteral("T")};
    guest.clientSecret = QStringLiteral("s3cret");
    test::waitFor(client.submitRanking(guest));
    QVERIFY(bodyOf(server.lastRequest()).endsWith(QStringLiteral(R"("episode_title":"T","client_secret":"s3cret"})")));
    // A guest proof adds its two members after the normal login ones; the login call without it,
    // above, sends just the first two.
    test::waitFor(client.loginAccount(QStringLiteral("ann"), QStringLiteral("pw"), GuestProof{QStringLiteral("c"), QStringLiteral("s3cret")}));
    QCOMPARE(bodyOf(server.lastRequest()),
             QStringLiteral(R"({"login":"ann","password":"pw","client_id":"c","client_secret":"s3cret"})"));
    // The session token is a separate argument and travels in the Authorization header.
    test::waitFor(client.submitRanking(RankingSubmission{QStringLiteral("k"), QStringLiteral("u-1"), QStringLiteral("Ann"), 90, 2,
                                                         false, QStringLiteral("T")},
                                       QStringLiteral("tok-1")));
    QCOMPARE(server.lastRequest().header("Authorization"), std::string("Bearer tok-1"));

    test::waitFor(client.fetchRanking(QStringLiteral("yt:a b&c")));
    r = server.lastRequest();
    QCOMPARE(r.method, std::string("GET"));
    QCOMPARE(r.path, std::string("/ranking"));
    // Exactly one parameter shows that the "&" in the key was percent-encoded; sent raw, it would
    // have split the query in two.
    QCOMPARE(r.params.size(), 1u);
    QCOMPARE(r.params.begin()->first, std::string("episode_key"));
    QCOMPARE(r.params.begin()->second, std::string("yt:a b&c"));

    // The asking client rides along for a backend that lists its entry past the cap.
    test::waitFor(client.fetchRanking(QStringLiteral("k"), QStringLiteral("c 1&x")));
    r = server.lastRequest();
    QCOMPARE(r.params.size(), 2u);
    // Looked up by name, so the order of the two parameters in the query is left open.
    QCOMPARE(r.params.find("episode_key")->second, std::string("k"));
    QCOMPARE(r.params.find("client_id")->second, std::string("c 1&x"));
}

void TestBackendClient::assessUploadsThreePartsInOrder_data()
{
    QTest::addColumn<QString>("folderPart"); // how the path reaches the file
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("wav, slashes") << "sub/" << "ep1_seg0.wav" << "audio/x-wav";
    // The upper-case extension must give the same content type as the lower-case one, and the
    // upload keeps the name's original case.
    QTest::newRow("wav, backslash in the path") << "sub\\" << "take.WAV" << "audio/x-wav";
    // The type is chosen by extension, with a generic binary type for those not recognised.
    QTest::newRow("unknown extension") << "sub/" << "take.xyz" << "application/octet-stream";
}

void TestBackendClient::assessUploadsThreePartsInOrder()
{
    QFETCH(QString, folderPart);
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    test::TestFolder folder;
    // Needed by the rows with a slash; in the backslash row the file lies directly in the test
    // folder and this directory stays empty.
    QDir(folder.path()).mkpath(QStringLiteral("sub"));
    // On this system a backslash is an ordinary file-name character: the file lives under
    // that name, and the upload still names only the last component.
    const QString path = folder.path() + QLatin1Char('/') + folderPart + fileName;
    // 5004 bytes in all, with zero bytes and line-break values among them, so text handling on the
    // way would show. The 251-byte period does not line up with power-of-two buffers, so a lost or
    // repeated block shifts the pattern.
    QByteArray audio("RIFF");
    for (int i = 0; i < 5000; ++i)
        audio += char(i % 251);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(audio);
    // Closing flushes the buffered bytes; the client opens the file by path and would otherwise
    // see a short or empty one.
    file.close();

    test::ScriptedServer server;
    server.on("POST", "/assess", {200, R"({"pronunciation_score":85.5})"});
    BackendClient client(server.baseUrl());
    const AssessResult result = test::waitFor(client.assess(path, QStringLiteral("Hello, \"world\"")));
    QCOMPARE(result.pronunciationScore, 85.5);

    const auto r = server.lastRequest();
    // The boundary itself is not compared, only that one is announced.
    QVERIFY(QString::fromStdString(r.header("Content-Type")).startsWith(QStringLiteral("multipart/form-data; boundary=")));
    // QCOMPARE leaves the test on a mismatch, which keeps the indexed checks below within range.
    QCOMPARE(r.parts.size(), 3u);
    QCOMPARE(r.parts[0].name, std::string("reference_text"));
    QCOMPARE(QString::fromStdString(r.parts[0].content), QStringLiteral("Hello, \"world\""));
    QCOMPARE(r.parts[1].name, std::string("locale"));
    // The caller passes no locale; the client adds this value itself.
    QCOMPARE(r.parts[1].content, std::string("en-US"));
    QCOMPARE(r.parts[2].name, std::string("audio"));
    QCOMPARE(QString::fromStdString(r.parts[2].filename), fileName);
    QCOMPARE(QString::fromStdString(r.parts[2].contentType), contentType);
    QCOMPARE(QByteArray::fromStdString(r.parts[2].content), audio);
}

// A missing recording must surface as a file error that names the path. If nothing is thrown, the
// text stays empty and the check fails; another exception type passes the handler and fails the
// test too.
void TestBackendClient::assessFailsBeforeSendingWithoutTheFile()
{
    test::ScriptedServer server;
    BackendClient client(server.baseUrl());
    QString text;
    try {
        test::waitFor(client.assess(QStringLiteral("/nonexistent/take.wav"), QStringLiteral("Hi")));
    } catch (const FileSystemError& e) {
        text = QString::fromUtf8(e.what());
    }
    QVERIFY2(text.contains(QStringLiteral("/nonexistent/take.wav")), qPrintable(text));
    // Proves that the file is opened before the request starts: the server has seen nothing at
    // all.
    QVERIFY(server.requests().empty());
}

void TestBackendClient::fetchMeAndLogout()
{
    test::ScriptedServer server;
    BackendClient client(server.baseUrl());

    server.on("GET", "/auth/me", {200, R"({"user":{"user_id":"u1","username":"ann","email_verified":true}})"});
    const auto me = test::waitFor(client.fetchMe(QStringLiteral("tok-1")));
    // Must come before the member access below, since an empty optional may not be dereferenced.
    QVERIFY(me);
    QCOMPARE(me->username, QStringLiteral("ann"));
    QCOMPARE(server.lastRequest().header("Authorization"), std::string("Bearer tok-1"));

    // Scripting the same route again has to replace the earlier answer; the steps that follow rely
    // on it.
    server.on("GET", "/auth/me", {200, R"({"ok":true})"});
    QCOMPARE(test::waitFor(client.fetchMe(QStringLiteral("t"))), std::nullopt);
    // More lenient than the login answer, where a user of the wrong type fails the reading: here
    // it simply means nobody is signed in.
    server.on("GET", "/auth/me", {200, R"({"user":"ann"})"});
    QCOMPARE(test::waitFor(client.fetchMe(QStringLiteral("t"))), std::nullopt);
    // A 401 gives an empty result, while the 500 below throws. Callers can thus tell an ended
    // session from a backend in trouble and need not sign the user out for the latter.
    server.on("GET", "/auth/me", {401, R"({"detail":"Session expired"})"});
    QCOMPARE(test::waitFor(client.fetchMe(QStringLiteral("t"))), std::nullopt);
    server.on("GET", "/auth/me", {500, R"({"detail":"Database down"})"});
    QCOMPARE(failureText(client.fetchMe(QStringLiteral("t"))), QStringLiteral("Exception: Database down"));

    // Logout: bearer header, no body, and nothing the backend does is an error.
    test::waitFor(client.logoutAccount(QStringLiteral("tok-2")));
    auto r = server.lastRequest();
    QCOMPARE(r.method, std::string("POST"));
    QCOMPARE(r.path, std::string("/auth/logout"));
    QCOMPARE(r.header("Authorization"), std::string("Bearer tok-2"));
    QVERIFY(r.body.empty());
    server.on("POST", "/auth/logout", {500, "oops", "text/plain"});
    // There is no result to compare. waitFor would rethrow a failure, so reaching the next line is
    // the check; the same holds for the dropped connection and the closed port.
    test::waitFor(client.logoutAccount(QStringLiteral("t")));
    server.on("POST", "/auth/logout", {.dropConnection = true});
    test::waitFor(client.logoutAccount(QStringLiteral("t")));
    BackendClient down(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
    test::waitFor(down.logoutAccount(QStringLiteral("t")));
}

void TestBackendClient::resendConfirmationMessage_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    // Expected whenever a successful answer brings no message: member missing, member null, or no
    // body at all. The last case must not fail as unreadable JSON.
    const QString fallback = QStringLiteral("If that account exists, check your email.");
    QTest::newRow("{}") << "{}" << fallback;
    QTest::newRow("null message") << R"({"message":null})" << fallback;
    QTest::newRow("empty answer") << "" << fallback;
    QTest::newRow("message") << R"({"message":"Sent again."})" << "Sent again.";
}

void TestBackendClient::resendConfirmationMessage()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    test::ScriptedServer server;
    server.on("POST", "/auth/resend-confirmation", {200, body.toStdString()});
    BackendClient client(server.baseUrl());
    QCOMPARE(test::waitFor(client.resendConfirmation(QStringLiteral("a@b.c"))), expected);
}

// Makes every call once, records the limits that the HTTP layer reports for each path, and
// compares them with a table. A new client call belongs both in the list of calls and in the
// table.
void TestBackendClient::everyCallRunsWithItsTimeouts()
{
    test::ScriptedServer server;
    BackendClient client(server.baseUrl());
    QMap<QString, AppliedTimeouts> seen;
    // Keyed by path, so a second request to the same path would overwrite the first. The map is
    // held by reference, and each waitFor finishes its call before the map is read.
    client.http().setRequestObserver([&](const HttpRequest& request, const AppliedTimeouts& limits) { seen[request.path] = limits; });

    test::TestFolder folder;
    QFile take(folder.filePath(QStringLiteral("t.wav")));
    QVERIFY(take.open(QIODevice::WriteOnly));
    take.write("RIFF");
    take.close();

    test::waitFor(client.ensureReachable());
    test::waitFor(client.fetchReadiness());
    test::waitFor(client.fetchYoutubeMetadata(QStringLiteral("u")));
    test::waitFor(client.transcribeYoutubeCaptions(QStringLiteral("u")));
    test::waitFor(client.assess(take.fileName(), QStringLiteral("Hi")));
    test::waitFor(client.registerAccount(QStringLiteral("e"), QStringLiteral("p"), QStringLiteral("u")));
    test::waitFor(client.loginAccount(QStringLiteral("e"), QStringLiteral("p")));
    test::waitFor(client.resendConfirmation(QStringLiteral("e")));
    test::waitFor(client.fetchMe(QStringLiteral("t")));
    test::waitFor(client.logoutAccount(QStringLiteral("t")));
    test::waitFor(client.fetchRanking(QStringLiteral("k")));
    test::waitFor(client.submitRanking(RankingSubmission{}));

    using ms = std::chrono::milliseconds;
    // The columns are path, receive limit and send limit. An upload to /assess has no send limit,
    // so a slow line can take as long as it needs; captions wait up to 180 s for the answer but
    // only 60 s for sending.
    const QList<std::tuple<QString, std::optional<ms>, std::optional<ms>>> table{
        {"/health", 30s, 30s},
        {"/readiness", 15s, 15s},
        {"/youtube/metadata", 30s, 30s},
        {"/transcribe/youtube-captions", 180s, 60s},
        {"/assess", 120s, std::nullopt},
        {"/auth/register", 30s, 30s},
        {"/auth/login", 30s, 30s},
        {"/auth/resend-confirmation", 30s, 30s},
        {"/auth/me", 20s, 20s},
        {"/auth/logout", 15s, 15s},
        {"/ranking", 20s, 20s},
        {"/ranking/submit", 20s, 20s},
    };
    // Equal sizes together with the lookup of each path below make the two sets identical, so a
    // path that is requested but not listed fails here.
    QCOMPARE(seen.size(), table.size());
    for (const auto& [path, receive, send] : table) {
        QVERIFY2(seen.contains(path), qPrintable(path));
        QCOMPARE(seen[path].connect, ms(60s));
        // Compared inside QVERIFY2 so that a failure names the path; an unset limit equals only
        // another unset one.
        QVERIFY2(seen[path].receive == receive, qPrintable(path));
        QVERIFY2(seen[path].send == send, qPrintable(path));
    }
}

// Runs under a QCoreApplication, which gives the network code its event loop without needing a
// display. The moc include after it is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backend_client.moc"
