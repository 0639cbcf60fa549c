/*
 * Runs word lookups through a real DictionaryService whose two origins point at scripted local
 * servers, so the HTTP requests, the JSON reading, the cache and the error paths are exercised
 * together. A test first scripts the replies, then builds the service from origins(), waits for
 * the lookup coroutine and checks both the returned entry and what the servers counted. The two
 * servers are the only state the tests share, and init() replaces them, so counts start from zero.
 * A lookup asks the dictionary first and the translation service only once an entry was found,
 * which several tests prove by counting translation requests.
 */
#include "core/util/http_client_exception.h"
#include "data/api/json_reading.h"
#include "data/dictionary/dictionary_service.h"
#include "support/scripted_word_services.h"
#include "support/test_support.h"

#include <QtTest>

using namespace kestrune;
using Json = nlohmann::ordered_json;
using test::ScriptedDictionaryServer;
using test::ScriptedReply;

namespace {
// The text and the address are the only things given for a pronunciation, so the "-uk" and "-us"
// endings of the file names are what mark it as British or American. Renaming these files would
// change what the tests check.
const std::string ukAudio = "https://audio.example/hello-uk.mp3";
const std::string usAudio = "https://audio.example/hello-us.mp3";

// An optional text as one value a comparison can print.
QString opt(const std::optional<QString>& value)
{
    // An absent value and an empty string stay different in a comparison: nullopt prints as
    // "<absent>" and an empty text prints as nothing.
    return value.value_or(QStringLiteral("<absent>"));
}

Json helloEntries()
{
    // A one-entry list, since the dictionary answers with an array even for a single word. The
    // general phonetic equals the UK text, so a test that must tell the two apart needs other
    // data.
    return Json::array({ScriptedDictionaryServer::entry(
        "hello", "həˈləʊ", {{"həˈləʊ", ukAudio}, {"həˈloʊ", usAudio}},
        {{"noun", {"\"Hello!\" or an equivalent greeting."}}, {"verb", {"To greet with \"hello\"."}}})});
}
} // namespace

// Word lookups against a scripted dictionary and a scripted translation service.
class TestDictionaryService : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this slot by its name before each test function, and before each data row of
    // one.
    void init();
    void normalizeWord_data();
    void normalizeWord();
    void readsEntryWithGloss();
    void secondLookupIsServedFromTheCache();
    void phoneticsWhateverTheirOrder_data();
    void phoneticsWhateverTheirOrder();
    void phoneticsWithoutAudio();
    void meaningsAreFilteredAndCut();
    void echoedTranslationGivesNoGloss_data();
    void echoedTranslationGivesNoGloss();
    void translationFailureKeepsTheEntry();
    void absentAndNotCached_data();
    void absentAndNotCached();
    void emptyTermSendsNothing();
    void failuresAreRaised_data();
    void failuresAreRaised();
    void wrongTypesFailTheReading_data();
    void wrongTypesFailTheReading();
    void wordStaysOnePathSegment();

private:
    // Reads the addresses from the running servers, so it can only be called after init() has
    // created them.
    DictionaryService::Origins origins() const { return {_dictionary->origin(), _translation->origin()}; }

    // Owned per test: assigning a new server in init() destroys the one the previous test used,
    // together with its scripted replies and counts.
    std::unique_ptr<ScriptedDictionaryServer> _dictionary;
    std::unique_ptr<test::ScriptedTranslationServer> _translation;
};

// Fresh servers keep a reply or a request count from leaking into the next test or data row.
// Without this, checks such as one lookup in total would depend on the order of the tests.
void TestDictionaryService::init()
{
    _dictionary = std::make_unique<ScriptedDictionaryServer>();
    _translation = std::make_unique<test::ScriptedTranslationServer>();
}

// The rows fix which characters survive at the edges of a word. Letters inside are left alone,
// whatever their alphabet, while the ends are trimmed down to ASCII letters, digits, underscore or
// apostrophe.
void TestDictionaryService::normalizeWord_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("term");
    QTest::newRow("trailing comma") << "Hello," << "hello";
    QTest::newRow("apostrophe inside, mark after") << "Don't!" << "don't";
    QTest::newRow("leading apostrophe kept") << "'tis" << "'tis";
    QTest::newRow("quoted") << "\"Well\"..." << "well";
    // The trailing é is trimmed like punctuation, so "Café" becomes "caf"; in the next row the ï
    // has ASCII letters on both sides and stays.
    QTest::newRow("non-ASCII letter at the end") << "Café" << "caf";
    QTest::newRow("non-ASCII letter inside") << "naïve" << "naïve";
    QTest::newRow("digits and underscore") << "(route_66)" << "route_66";
    // The last three rows leave nothing, and an empty term is the value that makes a lookup send
    // no request.
    QTest::newRow("blanks") << "   " << "";
    QTest::newRow("punctuation only") << "?!" << "";
    QTest::newRow("empty") << "" << "";
}

void TestDictionaryService::normalizeWord()
{
    QFETCH(QString, word);
    // QTEST compares the result with the "term" column of the current row, so that column needs no
    // QFETCH.
    QTEST(DictionaryService::normalizeWord(word), "term");
}

// The full path of one successful lookup: the word is normalized, both services are asked, and the
// two replies are joined in one entry.
void TestDictionaryService::readsEntryWithGloss()
{
    _dictionary->setEntries("hello", helloEntries());
    _translation->setTranslation("hello", "你好");
    DictionaryService service(origins());
    QList<std::pair<QString, AppliedTimeouts>> sent;
    // The observer sees a request together with the time limits applied to it. It captures local
    // variables by reference, so it may only fire while this function is still running, which
    // waiting for the lookup ensures.
    service.http().setRequestObserver([&](const HttpRequest& request, const AppliedTimeouts& limits) {
        sent.append({service.http().urlFor(request).toString(), limits});
    });

    // Both servers are scripted for "hello" only, so the capital letter and the comma must be gone
    // before the requests are built.
    const auto entry = test::waitFor(service.lookup("Hello,"));
    QVERIFY(entry);
    QCOMPARE(opt(entry->phonetic), QStringLiteral("həˈləʊ"));
    QCOMPARE(opt(entry->ukPhonetic), QStringLiteral("həˈləʊ"));
    QCOMPARE(opt(entry->usPhonetic), QStringLiteral("həˈloʊ"));
    QCOMPARE(opt(entry->ukAudio), QString::fromStdString(ukAudio));
    QCOMPARE(opt(entry->usAudio), QString::fromStdString(usAudio));
    QCOMPARE(entry->meanings, QList<DictionaryMeaning>({{"noun", {"\"Hello!\" or an equivalent greeting."}},
                                                        {"verb", {"To greet with \"hello\"."}}}));
    // The gloss comes from the translation server; the fields above come from the dictionary
    // reply.
    QCOMPARE(opt(entry->gloss), QStringLiteral("你好"));

    // The dictionary first, then the translation, each with its own limits.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].first, _dictionary->origin().toString() + "/api/v2/entries/en/hello");
    using std::chrono::milliseconds;
    // The dictionary gets 12 seconds for sending and receiving, the translation 10. A changed
    // limit in the service has to be changed here too.
    QVERIFY(sent[0].second.send == milliseconds(12000) && sent[0].second.receive == milliseconds(12000));
    QVERIFY(sent[1].second.send == milliseconds(10000) && sent[1].second.receive == milliseconds(10000));
    const auto translation = _translation->server().lastRequest();
    QCOMPARE(translation.path, std::string("/get"));
    // The query is compared as a whole map, so an extra or missing parameter fails the test as
    // well as a wrong value.
    QVERIFY(translation.params == (std::multimap<std::string, std::string>{{"langpair", "en|zh-CN"}, {"q", "hello"}}));
}

// Two spellings that normalize to the same term must share one cache entry: "Hello" and "hello."
// both become "hello".
void TestDictionaryService::secondLookupIsServedFromTheCache()
{
    _dictionary->setEntries("hello", helloEntries());
    _translation->setTranslation("hello", "你好");
    DictionaryService service(origins());
    const auto first = test::waitFor(service.lookup("Hello"));
    const auto second = test::waitFor(service.lookup("hello."));
    QVERIFY(second == first);
    QCOMPARE(_dictionary->totalLookups(), size_t(1));
    // The gloss is cached with the entry, so the second lookup does not reach the translation
    // service either.
    QCOMPARE(_translation->requestCount(), size_t(1));
}

void TestDictionaryService::phoneticsWhateverTheirOrder_data()
{
    QTest::addColumn<bool>("usFirst");
    QTest::newRow("UK item first") << false;
    QTest::newRow("US item first") << true;
}

// Region is decided by the audio address and not by the position in the list, so both orders must
// give the same result.
void TestDictionaryService::phoneticsWhateverTheirOrder()
{
    QFETCH(bool, usFirst);
    // Besides one good item for each region the list holds three traps: an item without text, an
    // address with blanks around it, and a second UK item that must not replace the first.
    std::vector<std::pair<std::string, std::string>> items{
        {"", "https://audio.example/tomato-au.mp3"}, // no text: skipped
        {"/təˈmɑːtəʊ/", " https://audio.example/tomato-uk.mp3 "},
        {"/təˈmeɪtoʊ/", "https://audio.example/tomato-us.mp3"},
        {"/second-uk/", "https://audio.example/tomato-uk.ogg"}};
    // Only the two middle items trade places; the item without text stays first and the extra UK
    // item stays last, so the first usable UK item is the same in both rows.
    if (usFirst)
        std::swap(items[1], items[2]);
    _dictionary->setEntries("tomato", Json::array({ScriptedDictionaryServer::entry("tomato", std::nullopt, items, {})}));
    DictionaryService service(origins());
    const auto entry = test::waitFor(service.lookup("tomato"));
    QVERIFY(entry);
    QCOMPARE(opt(entry->ukPhonetic), QStringLiteral("/təˈmɑːtəʊ/"));
    // The blanks around the scripted address have been trimmed, and the later .ogg address has not
    // taken its place.
    QCOMPARE(opt(entry->ukAudio), QStringLiteral("https://audio.example/tomato-uk.mp3"));
    QCOMPARE(opt(entry->usPhonetic), QStringLiteral("/təˈmeɪtoʊ/"));
    QCOMPARE(opt(entry->usAudio), QStringLiteral("https://audio.example/tomato-us.mp3"));
    // The general phonetic was not in the reply, and it is not filled in from the items.
    QCOMPARE(opt(entry->phonetic), "<absent>");
}

// Without audio there is nothing to tell the regions apart, so one text has to serve both: the
// general phonetic if there is one, otherwise the text of the first item.
void TestDictionaryService::phoneticsWithoutAudio()
{
    const Json withPhonetic = ScriptedDictionaryServer::entry("cat", "/kæt/", {{"/kat/", ""}, {"/kæːt/", ""}}, {});
    const Json withoutPhonetic = ScriptedDictionaryServer::entry("dog", std::nullopt, {{"/dɒɡ/", ""}, {"/dɔɡ/", ""}}, {});
    _dictionary->setEntries("cat", Json::array({withPhonetic}));
    _dictionary->setEntries("dog", Json::array({withoutPhonetic}));
    DictionaryService service(origins());

    const auto cat = test::waitFor(service.lookup("cat"));
    QVERIFY(cat);
    // "/kæt/" is the entry's general phonetic; it wins over "/kat/" and "/kæːt/" from the items.
    QCOMPARE(opt(cat->ukPhonetic), QStringLiteral("/kæt/"));
    QCOMPARE(opt(cat->usPhonetic), QStringLiteral("/kæt/"));
    // An empty audio address is reported as absent, not as an empty string.
    QCOMPARE(opt(cat->ukAudio), "<absent>");
    QCOMPARE(opt(cat->usAudio), "<absent>");

    // Without a general phonetic, the first item's text serves both.
    const auto dog = test::waitFor(service.lookup("dog"));
    QVERIFY(dog);
    QCOMPARE(opt(dog->ukPhonetic), QStringLiteral("/dɒɡ/"));
    QCOMPARE(opt(dog->usPhonetic), QStringLiteral("/dɒɡ/"));
}

// A meaning needs a part of speech and at least one definition that is not empty; one that lacks
// either is dropped without failing the lookup.
void TestDictionaryService::meaningsAreFilteredAndCut()
{
    // Of these four meanings the first has no part of speech and the second only empty
    // definitions, so just the verb and the adjective can survive.
    Json entry = ScriptedDictionaryServer::entry(
        "run", std::nullopt, {},
        {{"", {"A part of speech is missing."}},
         {"noun", {"", ""}},
         {"verb", {"one", "", "two", "three", "four", "five"}},
         {"adjective", {"fast"}}});
    // The three pushed items leave fields out altogether, which the entry() calls above do not do.
    // Missing fields are tolerated, whereas fields of a wrong type raise an error, as
    // wrongTypesFailTheReading() checks.
    entry["meanings"].push_back({{"partOfSpeech", "adverb"}});        // no definitions at all
    entry["meanings"].push_back({{"definitions", Json::array({{{"definition", "orphan"}}})}}); // no part
    entry["meanings"].push_back({{"partOfSpeech", "noun"}, {"definitions", Json::array({Json::object()})}});
    _dictionary->setEntries("run", Json::array({entry, ScriptedDictionaryServer::entry("run", "/ignored/", {}, {})}));
    DictionaryService service(origins());
    const auto found = test::waitFor(service.lookup("run"));
    QVERIFY(found);
    // Empty definitions are removed before the cut to three: from "one", "", "two", "three",
    // "four", "five" the result is "one", "two", "three". Cutting first would have lost "three".
    QCOMPARE(found->meanings, QList<DictionaryMeaning>({{"verb", {"one", "two", "three"}}, {"adjective", {"fast"}}}));
    // Only the first entry is read.
    QCOMPARE(opt(found->phonetic), "<absent>");
}

// A translation that only repeats the word, in any letter case, tells the reader nothing and
// counts as no gloss; so does an empty one.
void TestDictionaryService::echoedTranslationGivesNoGloss_data()
{
    QTest::addColumn<QString>("translated");
    QTest::addColumn<bool>("glossed");
    QTest::newRow("the word itself") << "hello" << false;
    QTest::newRow("the word in other letter case") << "HELLO" << false;
    QTest::newRow("empty") << "" << false;
    // The gloss is not trimmed: the blanks around the text come through unchanged.
    QTest::newRow("kept as sent, blanks and all") << " 你好 " << true;
}

void TestDictionaryService::echoedTranslationGivesNoGloss()
{
    QFETCH(QString, translated);
    QFETCH(bool, glossed);
    _dictionary->setEntries("hello", helloEntries());
    _translation->setTranslation("hello", translated.toStdString());
    DictionaryService service(origins());
    const auto entry = test::waitFor(service.lookup("hello"));
    QVERIFY(entry);
    QCOMPARE(opt(entry->gloss), glossed ? translated : QStringLiteral("<absent>"));
}

// The gloss is an extra: whatever goes wrong with the translation, the dictionary entry is still
// returned, without a gloss, and still cached.
void TestDictionaryService::translationFailureKeepsTheEntry()
{
    _dictionary->setEntries("hello", helloEntries());
    // The failures differ in kind: an error status, a JSON body that is a list instead of an
    // object, a translated text that is a number, and a scripted reply with its last flag set.
    for (const ScriptedReply& failure : {ScriptedReply{500, R"({"error":"quota"})"}, ScriptedReply{200, "[1,2]"},
                                         ScriptedReply{200, R"({"responseData":{"translatedText":7}})"},
                                         ScriptedReply{200, "{}", "application/json", {}, true}}) {
        _translation->failWith(failure);
        // A new service for each failure, because the entry is cached in spite of the failure and
        // a shared service would answer the second round without asking the translation server.
        DictionaryService fresh(origins());
        const auto entry = test::waitFor(fresh.lookup("Hello"));
        QVERIFY(entry);
        QCOMPARE(opt(entry->gloss), "<absent>");
        QCOMPARE(opt(entry->ukAudio), QString::fromStdString(ukAudio));
        QVERIFY(fresh.isCached("hello"));
    }
    // Four failures, four requests: a failed translation is not tried again within the same
    // lookup.
    QCOMPARE(_translation->requestCount(), size_t(4));
}

void TestDictionaryService::absentAndNotCached_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::newRow("404") << 404 << R"({"title":"No Definitions Found"})";
    QTest::newRow("empty array") << 200 << "[]";
    QTest::newRow("no body") << 200 << "";
}

// Three ways of saying that a word is unknown give an empty result and no exception. That result
// is not remembered, so a word can be found later.
void TestDictionaryService::absentAndNotCached()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    _dictionary->setReply("zzz", {status, body.toStdString()});
    DictionaryService service(origins());
    QVERIFY(!test::waitFor(service.lookup("zzz")));
    QVERIFY(!test::waitFor(service.lookup("zzz")));
    // Both lookups reached the server, which proves that the first answer was not kept.
    QCOMPARE(_dictionary->lookups("zzz"), size_t(2));
    QVERIFY(!service.isCached("zzz"));
    // A word the dictionary does not know gets no gloss.
    QCOMPARE(_translation->requestCount(), size_t(0));
}

// The term " ... " normalizes to nothing, so the lookup ends with no result before a request is
// made.
void TestDictionaryService::emptyTermSendsNothing()
{
    DictionaryService service(origins());
    QVERIFY(!test::waitFor(service.lookup(" ... ")));
    QCOMPARE(_dictionary->totalLookups(), size_t(0));
}

// The kind of error travels as an int, which QFETCH and QCOMPARE handle without registering the
// enum as a metatype.
void TestDictionaryService::failuresAreRaised_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<int>("kind");
    QTest::newRow("server error") << 500 << false << int(HttpClientException::Kind::BadResponse);
    QTest::newRow("too many requests") << 429 << false << int(HttpClientException::Kind::BadResponse);
    QTest::newRow("no connection") << 0 << true << int(HttpClientException::Kind::ConnectionError);
}

// In contrast to an unknown word, a dictionary that fails must raise an exception, so that a
// caller can tell "no such word" from "could not ask".
void TestDictionaryService::failuresAreRaised()
{
    QFETCH(int, status);
    QFETCH(bool, unreachable);
    QFETCH(int, kind);
    // Set for the unreachable row too, where its status 0 is never sent because the service is
    // pointed at a closed port below.
    _dictionary->setReply("hello", {status, R"({"message":"down"})"});
    DictionaryService::Origins where = origins();
    if (unreachable)
        where.dictionary = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    DictionaryService service(where);
    try {
        test::waitFor(service.lookup("hello"));
        QFAIL("the lookup should have failed");
    } catch (const HttpClientException& error) {
        QCOMPARE(int(error.kind()), kind);
    }
    QVERIFY(!service.isCached("hello"));
    // The translation is not requested once the dictionary has failed.
    QCOMPARE(_translation->requestCount(), size_t(0));
}

// One wrong type per row, at successive depths of the reply, from the outer list down to the text
// of a definition, so a failing row names the field whose check is missing.
void TestDictionaryService::wrongTypesFailTheReading_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("object, not a list") << R"({"word":"hello"})";
    QTest::newRow("entry not an object") << R"(["hello"])";
    QTest::newRow("word not text") << R"([{"word":5}])";
    QTest::newRow("phonetics not a list") << R"([{"word":"hello","phonetics":{}}])";
    QTest::newRow("phonetic item not an object") << R"([{"word":"hello","phonetics":["x"]}])";
    QTest::newRow("text not text") << R"([{"word":"hello","phonetics":[{"text":1}]}])";
    QTest::newRow("audio not text") << R"([{"word":"hello","phonetics":[{"text":"a","audio":false}]}])";
    QTest::newRow("phonetic not text") << R"([{"word":"hello","phonetic":[]}])";
    QTest::newRow("definitions not a list") << R"([{"word":"hello","meanings":[{"partOfSpeech":"noun","definitions":"x"}]}])";
    QTest::newRow("definition not text") << R"([{"word":"hello","meanings":[{"partOfSpeech":"noun","definitions":[{"definition":2}]}]}])";
    QTest::newRow("part of speech not text") << R"([{"word":"hello","meanings":[{"partOfSpeech":3}]}])";
}

void TestDictionaryService::wrongTypesFailTheReading()
{
    QFETCH(QString, body);
    _dictionary->setReply("hello", {200, body.toStdString()});
    DictionaryService service(origins());
    // The reading error reaches the caller as it is; a malformed entry is neither skipped nor
    // turned into "word not found".
    QVERIFY_THROWS_EXCEPTION(JsonReadError, test::waitFor(service.lookup("hello")));
    QVERIFY(!service.isCached("hello"));
}

// Characters that have a meaning in a URL must be escaped inside the word, or "/" would start a
// new path segment, "?" a query and "#" a fragment.
void TestDictionaryService::wordStaysOnePathSegment()
{
    DictionaryService service(origins());
    QString url;
    // The address is captured fully encoded, because the default text form of a QUrl may show some
    // escapes decoded and hide the difference this test is about.
    service.http().setRequestObserver(
        [&](const HttpRequest& request, const AppliedTimeouts&) { url = service.http().urlFor(request).toString(QUrl::FullyEncoded); });
    QVERIFY(!test::waitFor(service.lookup("rock/roll?x#y")));
    QCOMPARE(url, _dictionary->origin().toString() + "/api/v2/entries/en/rock%2Froll%3Fx%23y");
    // The server reports the path decoded, so the original word reappears here, and the empty
    // parameter list shows that the "?" did not open a query.
    QCOMPARE(_dictionary->server().lastRequest().path, std::string("/api/v2/entries/en/rock/roll?x#y"));
    QVERIFY(_dictionary->server().lastRequest().params.empty());
}

// Runs on a QCoreApplication: the event loop needed by the network code is there, but no display
// is required. The moc file is included below because the class with Q_OBJECT is declared in this
// source file.
QTEST_GUILESS_MAIN(TestDictionaryService)
#include "tst_dictionary_service.moc"
