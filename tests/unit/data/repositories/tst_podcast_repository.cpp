/*
 * Exercises the podcast repository against a database file in a temporary folder and a server that
 * gives scripted replies, so adding videos, preparing captions, scoring and deleting run without
 * the real backend. A test usually scripts a reply, runs a repository task to its end with
 * test::waitFor, then reads the outcome back through the repository or straight from the tables.
 * Rows that need no backend are inserted directly by the fixture's helpers. Order matters: an
 * episode needs prepared segments before a segment id can be looked up, and a reply must be
 * scripted before the call that asks for it.
 */
#include "core/util/app_exception.h"
#include "core/util/error_text.h"
#include "data/repositories/podcast_repository.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace kestrune;
using Json = nlohmann::ordered_json;

namespace {

// The documents folder at a path of its own under the test folder.
std::shared_ptr<Paths> documentsAt(const test::TestFolder& folder, const QString& under)
{
    // With no subfolder named, the test folder's own paths serve as they are.
    if (under.isEmpty())
        return folder.platform().paths;
    // The database file is opened inside this folder as soon as the fixture is built, so the
    // folder has to exist by then.
    QDir().mkpath(folder.filePath(under));
    return std::make_shared<FixedPaths>(folder.filePath(under), folder.filePath(QStringLiteral("tmp")));
}

// A file the system refuses to remove while the guard lives (the immutable attribute), or
// nothing when this machine cannot set it.
class Unremovable {
public:
    explicit Unremovable(QString path) : _path(std::move(path))
    {
        // The exit code alone is not enough, so a removal is tried as well. The && matters: when
        // chattr fails or cannot start, the removal is not tried and the file stays. If the
        // removal does succeed, the file is gone and _set is false.
        _set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), _path}) == 0 && !QFile(_path).remove();
    }
    // An immutable file would also block the clean-up of the test folder, so the guard has to be
    // destroyed before the folder is. The attribute is cleared whether or not it was set, and the
    // exit code is ignored.
    ~Unremovable() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), _path}); }
    bool isSet() const { return _set; }

private:
    QString _path;
    bool _set = false;
};

// A repository on a temp documents folder and a scripted backend.
struct Fixture {
    // The subfolder lets a test choose what the path to the documents looks like, which matters
    // where file names are matched.
    explicit Fixture(const QString& documentsUnder = QString()) : paths(documentsAt(folder, documentsUnder)) {}

    // The members are initialised in the order of their declaration and depend on it: paths reads
    // folder, db opens its file under paths, client takes the address of server, and repo uses db,
    // client and paths. Moving one above something it reads would use an object that is not built
    // yet. Destruction runs the other way, so repo goes first and folder last.
    test::TestFolder folder;
    test::ScriptedServer server;
    std::shared_ptr<Paths> paths;
    AppDatabase db{QDir(paths->documentsDir()).filePath(QStringLiteral("kestrune.sqlite"))};
    BackendClient client{server.baseUrl()};
    PodcastRepository repo{db, client, paths};

    // Creates the folder on the way, so a test about a missing recordings folder must not call
    // this first.
    QDir recordings()
    {
        QDir dir(QDir(paths->documentsDir()).filePath(QStringLiteral("recordings")));
        dir.mkpath(QStringLiteral("."));
        return dir;
    }
    // Makes empty files, since only their names matter. A failure ends the whole run through
    // qFatal, because a QVERIFY in a helper would merely return from the helper and let the test
    // go on.
    void touch(const QStringList& names)
    {
        QDir dir = recordings();
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write %s", qPrintable(name));
        }
    }

    // Writes the row directly, without asking the server, so it adds nothing to the request
    // counts. The URL serves as both guid and audioUrl, and nothing checks it here, which lets
    // tests store episodes with no usable video URL. Returns the new row's id.
    qint64 addEpisode(const QString& url, const QString& title = QStringLiteral("Talk"), bool fromYoutube = true)
    {
        EpisodePatch p;
        p.guid = url;
        p.audioUrl = url;
        p.title = title;
        p.fromYoutube = fromYoutube;
        return test::waitFor(db.insert<Episodes>(p));
    }

    // A later call takes the place of the earlier reply, which is how tests change the captions
    // between two preparations.
    void captions(const std::string& body) { server.on("POST", "/transcribe/youtube-captions", {200, body}); }

    // The result is dereferenced without a check, so the episode must already have a segment at
    // this index. Look the id up again after a new preparation, because that replaces the rows.
    qint64 segmentId(qint64 episodeId, qint64 index)
    {
        return test::waitFor(repo.getSegmentByEpisodeAndIndex(episodeId, index))->id;
    }

    // Bypasses saveAttempt, so it can store a null score or name a segment that does not exist.
    // Words and creation time are left unset.
    void attempt(qint64 segmentId, std::optional<double> score)
    {
        SegmentAttemptPatch p;
        p.segmentId = segmentId;
        p.pronunciationScore = score;
        test::waitFor(db.insert<SegmentAttempts>(p));
    }
};

// Runs the task and returns the text form of whatever it throws. That text includes the kind of
// error, such as "Bad state: ", so a comparison checks both kind and message.
QString failureText(QCoro::Task<PrepareSegmentsResult> task)
{
    try {
        test::waitFor(std::move(task));
    } catch (...) {
        return textForm(std::current_exception());
    }
    // A task that succeeds gives a text that matches no expected message, so the comparison in the
    // caller fails.
    return QStringLiteral("<no failure>");
}

// The first segment has timed words and the second has none, so one preparation covers both
// sources of the reference text. The indexes are 0 and 1.
const std::string twoSegments = R"({"segments":[
    {"start_ms":0,"end_ms":2000,"text":"Hello world","words":[{"word":"Hello","offset_ms":0,"duration_ms":300},{"word":"world","offset_ms":400,"duration_ms":350}]},
    {"start_ms":2000,"end_ms":4000,"text":"Again","words":[]}]})";

} // namespace

// Qt Test runs each private slot as a test and pairs a slot ending in _data with the test of the
// same name, calling the test once for each row. The tests that need a repository build their own
// Fixture, so no rows, files or scripted replies pass from one to another and they can run alone
// or in another order.
class TestPodcastRepository : public QObject {
    Q_OBJECT

private slots:
    void placeholderTitles_data();
    void placeholderTitles();
    void addingEpisodes();
    void picksOpenStoredVideosWithoutTheBackend();
    void refreshesPlaceholderTitles();
    void deletesRowsAndRecordings();
    void deletionMatchesFileNamesNotTheirFolder();
    void preparesSegmentsFromCaptions();
    void preparationErrorsLeaveSegments_data();
    void preparationErrorsLeaveSegments();
    void failedReplacementKeepsEarlierSegments();
    void rePreparationStartsScoresAfresh();
    void latestAttemptsAndStoredWords();
    void practisedWordChangesOnlyItsAccuracy();
    void countsAveragesAndBestScores();
    void liveListsFollowTheirTables();
};

void TestPodcastRepository::placeholderTitles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("placeholder");
    QTest::newRow("YouTube (abc123)") << "YouTube (abc123)" << true;
    // The last character is a no-break space, so trimming has to cover more than ASCII blanks.
    QTest::newRow("spaces around") << u"  YouTube (x)\u00A0"_qs << true;
    // The bare word is not a placeholder, although it is the title stored when the backend sends
    // none.
    QTest::newRow("YouTube") << "YouTube" << false;
    QTest::newRow("no closing bracket") << "YouTube (x" << false;
    QTest::newRow("My YouTube (x)") << "My YouTube (x)" << false;
}

void TestPodcastRepository::placeholderTitles()
{
    QFETCH(QString, title);
    QFETCH(bool, placeholder);
    QCOMPARE(PodcastRepository::isPlaceholderTitle(title), placeholder);
}

void TestPodcastRepository::addingEpisodes()
{
    Fixture f;
    f.server.on("POST", "/youtube/metadata", {200, R"({"title":"A talk","captions_available":true})"});
    // The blanks and the line break must be gone both from the stored guid and from the URL sent
    // to the backend, which the exact body comparison below checks.
    const qint64 id = test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("  https://youtu.be/dQw4w9WgXcQ \n")));
    const auto episode = test::waitFor(f.repo.getEpisode(id));
    QVERIFY(episode);
    // The short form of the URL is kept here, unlike with openOrAddYoutubeEpisode, which stores
    // the watch URL.
    QCOMPARE(episode->guid, QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    QCOMPARE(episode->audioUrl, episode->guid);
    QCOMPARE(episode->title, QStringLiteral("A talk"));
    QVERIFY(episode->fromYoutube);
    // Adding an episode records no local file.
    QCOMPARE(episode->localPath, std::nullopt);
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body), QStringLiteral("{\"url\":\"https://youtu.be/dQw4w9WgXcQ\"}"));

    // A typed URL is added again; no title from the backend gives "YouTube".
    f.server.on("POST", "/youtube/metadata", {200, "{}"});
    const qint64 second = test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ")));
    QVERIFY(second != id);
    QCOMPARE(test::waitFor(f.repo.getEpisode(second))->title, QStringLiteral("YouTube"));

    // No captions: a state error with the note, or the standard sentence; nothing stored.
    f.server.on("POST", "/youtube/metadata", {200, R"({"captions_available":false,"captions_note":"Captions are off."})"});
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("https://youtu.be/xxxxxxxxxxx"))));
    f.server.on("POST", "/youtube/metadata", {200, R"({"captions_available":false,"captions_note":""})"});
    // The message itself has to be compared, which QVERIFY_THROWS_EXCEPTION does not do, hence the
    // explicit try. An empty note counts as no note and gives the standard sentence.
    try {
        test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("https://youtu.be/xxxxxxxxxxx")));
        QFAIL("added");
    } catch (const StateError& e) {
        QCOMPARE(e.message(), QStringLiteral("This video has no captions. Pick one with CC enabled."));
    }
    f.server.on("POST", "/youtube/metadata", {400, R"({"detail":"Not a video"})"});
    QVERIFY_THROWS_EXCEPTION(AppException, test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("https://youtu.be/x"))));
    // The two successful additions are the only rows. The three refused ones, two without captions
    // and one with status 400, left nothing behind.
    QCOMPARE(test::waitFor(f.db.get(Select<Episodes>())).size(), 2);
}

void TestPodcastRepository::picksOpenStoredVideosWithoutTheBackend()
{
    Fixture f;
    // An episode whose URL holds no video id comes first, so the search has to pass over it.
    f.addEpisode(QStringLiteral("https://example.org/no-video"));
    const qint64 stored = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    // The stored URL and this one differ in host, form, blanks and the extra t parameter, and
    // share only the video id. The match must therefore be made on the id, not on the text of the
    // URL.
    const qint64 opened = test::waitFor(f.repo.openOrAddYoutubeEpisode(QStringLiteral(" https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42 ")));
    QCOMPARE(opened, stored);
    // No reply is scripted yet, and the empty request list proves that the stored row was found
    // locally.
    QCOMPARE(f.server.requests().size(), 0u);
    // Video ids are case-sensitive, so the same letters in capitals are another video.
    QCOMPARE(test::waitFor(f.repo.findEpisodeIdByYoutubeVideoId(QStringLiteral("DQW4W9WGXCQ"))), std::nullopt);

    // A new video is stored under its canonical watch URL.
    f.server.on("POST", "/youtube/metadata", {200, R"({"title":"New"})"});
    const qint64 added = test::waitFor(f.repo.openOrAddYoutubeEpisode(QStringLiteral("https://youtube.com/shorts/abcdefghijk")));
    QVERIFY(added != stored);
    QCOMPARE(test::waitFor(f.repo.getEpisode(added))->guid, QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    // The id must also be readable back from the stored watch URL, or the next pick would not find
    // this episode.
    QCOMPARE(PodcastRepository::youtubeVideoIdForEpisode(*test::waitFor(f.repo.getEpisode(added))), QStringLiteral("abcdefghijk"));
}

void TestPodcastRepository::refreshesPlaceholderTitles()
{
    Fixture f;
    // Each URL repeats one letter, so the scripted handler can tell from the request which episode
    // is being asked about, whatever the order of the requests.
    const qint64 real = f.addEpisode(QStringLiteral("https://youtu.be/aaaaaaaaaaa"), QStringLiteral("YouTube (aaaaaaaaaaa)"));
    const qint64 otherPlaceholder = f.addEpisode(QStringLiteral("https://youtu.be/bbbbbbbbbbb"), QStringLiteral("YouTube (b)"));
    const qint64 empty = f.addEpisode(QStringLiteral("https://youtu.be/ccccccccccc"), QStringLiteral("YouTube (c)"));
    const qint64 failing = f.addEpisode(QStringLiteral("https://youtu.be/ddddddddddd"), QStringLiteral("YouTube (d)"));
    const qint64 noTitle = f.addEpisode(QStringLiteral("https://youtu.be/eeeeeeeeeee"), QStringLiteral("YouTube (e)"));
    const qint64 named = f.addEpisode(QStringLiteral("https://youtu.be/fffffffffff"), QStringLiteral("Kept title"));
    f.server.on("POST", "/youtube/metadata", [](const test::RecordedRequest& r) -> test::ScriptedReply {
        const std::string url = Json::parse(r.body)["url"];
        if (url.find("aaa") != std::string::npos)
            return {200, R"({"title":" Real title "})"};
        // The raw string needs the delimiter j because the title ends in a bracket followed by a
        // quote, which would close a plain raw string early.
        if (url.find("bbb") != std::string::npos)
            return {200, R"j({"title":"YouTube (still)"})j"};
        if (url.find("ccc") != std::string::npos)
            return {200, R"({"title":""})"};
        if (url.find("ddd") != std::string::npos)
            return {500, R"({"detail":"down"})"};
        return {200, "{}"};
    });
    // The reply with status 500 must not escape from this call: waitFor would rethrow it and end
    // the test here.
    test::waitFor(f.repo.refreshPlaceholderYoutubeTitles());
    auto title = [&](qint64 id) { return test::waitFor(f.repo.getEpisode(id))->title; };
    // The title is stored just as it was sent, with its outer blanks.
    QCOMPARE(title(real), QStringLiteral(" Real title "));
    // A new title that is itself a placeholder is no gain, so the old one stays.
    QCOMPARE(title(otherPlaceholder), QStringLiteral("YouTube (b)"));
    QCOMPARE(title(empty), QStringLiteral("YouTube (c)"));
    QCOMPARE(title(failing), QStringLiteral("YouTube (d)"));
    // A missing title differs from an empty one. The missing one falls back to "YouTube", which is
    // not a placeholder and so gets stored, while the empty one above leaves the old title alone.
    QCOMPARE(title(noTitle), QStringLiteral("YouTube"));
    QCOMPARE(title(named), QStringLiteral("Kept title"));
    // Five of the six episodes had placeholder titles. The one with a real title must not cost a
    // request.
    QCOMPARE(f.server.requestCount("/youtube/metadata"), 5u);
}

// The documents folder itself carries the marker of episode 1: only that episode's files go,
// matched by their whole name, and one file that cannot go keeps none of the others.
void TestPodcastRepository::deletionMatchesFileNamesNotTheirFolder()
{
    // With this folder, a pattern applied to the full path would find "ep1_seg" in every file and
    // delete them all.
    Fixture f(QStringLiteral("ep1_seg/Documents"));
    const qint64 one = f.addEpisode(QStringLiteral("https://youtu.be/aaaaaaaaaaa"));
    const qint64 two = f.addEpisode(QStringLiteral("https://youtu.be/bbbbbbbbbbb"));
    // The file names below are written out for episode 1, so the test means nothing unless the
    // first row gets that id.
    QCOMPARE(one, 1);
    const QStringList gone{QStringLiteral("ep1_seg0.wav"), QStringLiteral("ep1_seg12.wav"), QStringLiteral("ep1_seg7.wav")};
    // Each name misses the pattern in one way: another episode (ep12 also begins with ep1), no
    // recording at all, text before or after the name, no index, a letter as index, or an index
    // with a leading zero.
    const QStringList kept{QStringLiteral("ep%1_seg0.wav").arg(two), QStringLiteral("ep12_seg0.wav"), QStringLiteral("notes.txt"),
                           QStringLiteral("old_ep1_seg1.wav.bak"), QStringLiteral("ep1_seg2.wav.bak"), QStringLiteral("ep1_seg.wav"),
                           QStringLiteral("ep1_segx.wav"), QStringLiteral("ep1_seg01.wav"), QStringLiteral("xep1_seg3.wav")};
    const QString stuck = QStringLiteral("ep1_seg1.wav"); // listed between seg0 and seg12
    f.touch(gone + kept + QStringList{stuck});
    // The file must exist before the guard is made. Being declared after the fixture, the guard is
    // destroyed first and frees the file before the test folder is cleaned up.
    Unremovable guard(f.recordings().filePath(stuck));

    // The file that cannot be removed must not make the deletion throw, and the episode's row has
    // to go all the same.
    test::waitFor(f.repo.deleteYoutubeEpisode(one));
    QCOMPARE(test::waitFor(f.repo.getEpisode(one)), std::nullopt);
    QDir recordings = f.recordings();
    for (const QString& name : gone)
        QVERIFY2(!recordings.exists(name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(recordings.exists(name), qPrintable(name));
    // This comes last so that a machine without the attribute still runs the checks above. Without
    // it the stuck file is an ordinary recording, and its survival cannot be expected.
    if (!guard.isSet())
        QSKIP("this machine cannot make a file unremovable; the rest was checked");
    QVERIFY(recordings.exists(stuck));
}

void TestPodcastRepository::deletesRowsAndRecordings()
{
    Fixture f;
    // Deleting without a recordings folder works.
    const qint64 lonely = f.addEpisode(QStringLiteral("https://youtu.be/ggggggggggg"));
    test::waitFor(f.repo.deleteYoutubeEpisode(lonely));
    QCOMPARE(test::waitFor(f.repo.getEpisode(lonely)), std::nullopt);

    // Episodes 2..13 so that ids 10 and 12 exist beside 2; episode "1" of the files is id 2.
    QList<qint64> ids;
    for (int i = 0; i < 12; ++i)
        ids << f.addEpisode(QStringLiteral("https://youtu.be/hhhhhhhhhh%1").arg(i % 10));
    const qint64 one = ids[0];
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(one));
    // A second prepared episode shows whether the deletion takes rows that are not its own.
    test::waitFor(f.repo.prepareSegments(ids[8]));
    f.attempt(f.segmentId(one, 0), 80);
    f.attempt(f.segmentId(ids[8], 1), 70);
    // Daily statistics belong to no episode and have to outlive the deletion.
    test::waitFor(f.db.insert<DailyStudyStats>(DailyStudyStatPatch{QStringLiteral("2026-12-01"), 80.0, 1}));

    QDir recordings(QDir(f.paths->documentsDir()).filePath(QStringLiteral("recordings")));
    QVERIFY(recordings.mkpath(QStringLiteral(".")));
    const QStringList gone{QStringLiteral("ep%1_seg0.wav").arg(one), QStringLiteral("ep%1_seg12.wav").arg(one)};
    // If the deleted id is 2, the first two names are ep20_seg0.wav and ep22_seg3.wav. Both begin
    // with ep2, so a match that stops at the id's digits would wrongly take them.
    const QStringList kept{QStringLiteral("ep%1_seg0.wav").arg(one * 10), QStringLiteral("ep%1_seg3.wav").arg(one * 10 + 2),
                           QStringLiteral("ep%1_seg0.wav").arg(ids[8])};
    for (const QString& name : gone + kept) {
        QFile file(recordings.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    recordings.mkpath(QStringLiteral("ep%1_seg9.wav").arg(one)); // a folder is not a recording

    test::waitFor(f.repo.deleteYoutubeEpisode(one));
    QCOMPARE(test::waitFor(f.repo.getEpisode(one)), std::nullopt);
    QCOMPARE(test::waitFor(f.repo.countSegments(one)), 0);
    // Of the two attempts only the one on the other episode remains. This reads the whole table,
    // because a count by episode could miss an attempt whose segment is gone.
    const auto attempts = test::waitFor(f.db.get(Select<SegmentAttempts>()));
    QCOMPARE(attempts.size(), 1);
    QCOMPARE(attempts[0].segmentId, f.segmentId(ids[8], 1));
    QCOMPARE(test::waitFor(f.repo.countSegments(ids[8])), 2);
    QCOMPARE(test::waitFor(f.db.get(Select<DailyStudyStats>())).size(), 1);
    for (const QString& name : gone)
        QVERIFY2(!recordings.exists(name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(recordings.exists(name), qPrintable(name));

    // Not a video episode, or no episode: nothing happens.
    const qint64 plain = f.addEpisode(QStringLiteral("feed-item"), QStringLiteral("Feed"), false);
    test::waitFor(f.repo.deleteYoutubeEpisode(plain));
    test::waitFor(f.repo.deleteYoutubeEpisode(9999));
    QVERIFY(test::waitFor(f.repo.getEpisode(plain)));

    // Eleven video episodes are left at this point. The plain one is the only row that may remain,
    // and no segment may be left without its episode.
    test::waitFor(f.repo.deleteAllYoutubeEpisodes());
    const auto left = test::waitFor(f.db.get(Select<Episodes>()));
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].id, plain);
    QCOMPARE(test::waitFor(f.db.get(Select<Segments>())).size(), 0);
}

void TestPodcastRepository::preparesSegmentsFromCaptions()
{
    Fixture f;
    const qint64 id = f.addEpisode(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    // The five captions cover these cases in turn: a tag between timed words, nothing but a tag,
    // text without words, a word with a tag stuck to it and no text field, and words that are
    // empty or null.
    f.captions(R"({"segments":[
        {"start_ms":100,"end_ms":2100,"text":"ignored","words":[{"word":"Hello","offset_ms":100,"duration_ms":300},
            {"word":"[Music]","offset_ms":450,"duration_ms":100},{"word":" world ","offset_ms":600,"duration_ms":250}]},
        {"start_ms":2100,"end_ms":3000,"text":"[Applause]","words":[{"word":"[APPLAUSE]","offset_ms":2100,"duration_ms":900}]},
        {"start_ms":3000,"end_ms":5000,"text":"Hi   there [laughs] ","words":[]},
        {"start_ms":5000,"end_ms":6000,"words":[{"word":"hello[Music]","offset_ms":5000,"duration_ms":400}]},
        {"start_ms":6000,"end_ms":7000,"text":"Said aloud","words":[{"word":""},{"word":null,"offset_ms":6100}]}]})");
    const PrepareSegmentsResult result = test::waitFor(f.repo.prepareSegments(id));
    QCOMPARE(result.segmentCount, 5);
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body),
             QStringLiteral("{\"url\":\"https://www.youtube.com/watch?v=dQw4w9WgXcQ\"}"));

    const auto segments = test::waitFor(f.repo.getSegmentsForEpisode(id));
    QCOMPARE(segments.size(), 5);
    // The text is built from the timed words, so "ignored" does not show up. The tag is dropped
    // from both text and timings. " world " is trimmed in the text but keeps its blanks in the
    // timings.
    QCOMPARE(segments[0], (Segment{segments[0].id, id, 0, 100, 2100, QStringLiteral("Hello world"),
                                   QStringLiteral(R"([{"word":"Hello","offset_ms":100,"duration_ms":300},)"
                                                  R"({"word":" world ","offset_ms":600,"duration_ms":250}])")}));
    // A caption that held only a tag still becomes a row with an empty text, so the count stays at
    // five and the later indexes do not shift.
    QCOMPARE(segments[1].referenceText, QString());
    QCOMPARE(segments[1].wordTimingsJson, QStringLiteral("[]"));
    // Without words the caption's own text is used, with the tag cut out and the run of three
    // blanks reduced to one.
    QCOMPARE(segments[2].referenceText, QStringLiteral("Hi there"));
    QCOMPARE(segments[2].wordTimingsJson, QStringLiteral("[]"));
    // The tag is cut from the reference text only, and the timing entry keeps the word as it came.
    QCOMPARE(segments[3].referenceText, QStringLiteral("hello"));
    QCOMPARE(segments[3].wordTimingsJson, QStringLiteral(R"([{"word":"hello[Music]","offset_ms":5000,"duration_ms":400}])"));
    // Only empty words: the caption's text stands in; the empty words keep their timings.
    QCOMPARE(segments[4].referenceText, QStringLiteral("Said aloud"));
    // Fields missing from the caption read as 0, and a null word reads as an empty text.
    QCOMPARE(segments[4].wordTimingsJson,
             QStringLiteral(R"([{"word":"","offset_ms":0,"duration_ms":0},{"word":"","offset_ms":6100,"duration_ms":0}])"));
    QCOMPARE(test::waitFor(f.repo.countSegments(id)), 5);

    // Again: exactly the second set, indexed from 0.
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    const auto again = test::waitFor(f.repo.getSegmentsForEpisode(id));
    QCOMPARE(again.size(), 2);
    QCOMPARE(again[0].segmentIndex, 0);
    QCOMPARE(again[1].segmentIndex, 1);
    QCOMPARE(again[1].referenceText, QStringLiteral("Again"));
}

void TestPodcastRepository::preparationErrorsLeaveSegments_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("expected");
    // The number in the message is the id that the test asks for in this case, so the two have to
    // be changed together.
    QTest::newRow("missing episode") << 0 << "Bad state: Episode 777 not found";
    QTest::newRow("not a video episode") << 1 << "Bad state: Only YouTube episodes are supported in Beta 5.";
    QTest::newRow("guid without a video URL") << 2 << "Bad state: Episode has no valid YouTube URL.";
    QTest::newRow("no segments") << 3 << "Bad state: No segments were built. Try a video with English captions (CC) on.";
    // A failure reported by the backend has the prefix "Exception: " and carries the detail from
    // the reply, unlike the state errors above.
    QTest::newRow("backend error") << 4 << "Exception: Captions are disabled";
}

void TestPodcastRepository::preparationErrorsLeaveSegments()
{
    QFETCH(int, which);
    QFETCH(QString, expected);
    Fixture f;
    const qint64 video = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    f.captions(twoSegments);
    // Segments are stored first, with good captions, so that there is something a failed
    // preparation could damage. The failing reply may be scripted only after this.
    test::waitFor(f.repo.prepareSegments(video));
    const auto before = test::waitFor(f.db.get(Select<Segments>()));

    qint64 target = video;
    // Each case breaks one condition alone. The episode in case 1 has a valid video URL and only
    // its flag is off, while case 2 has the flag on but no video id in the URL. Cases 3 and 4 ask
    // for the good episode and change only the reply.
    if (which == 0)
        target = 777;
    else if (which == 1)
        target = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"), QStringLiteral("Feed"), false);
    else if (which == 2)
        target = f.addEpisode(QStringLiteral("https://vimeo.com/1"));
    else if (which == 3)
        f.captions(R"({"segments":[]})");
    else
        f.server.on("POST", "/transcribe/youtube-captions", {422, R"({"detail":"Captions are disabled"})"});
    QCOMPARE(failureText(f.repo.prepareSegments(target)), expected);
    // Comparing the whole table, ids included, also shows that the rows were not deleted and
    // written again.
    QCOMPARE(test::waitFor(f.db.get(Select<Segments>())), before);
}

void TestPodcastRepository::failedReplacementKeepsEarlierSegments()
{
    Fixture f;
    const qint64 id = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    const auto before = test::waitFor(f.repo.getSegmentsForEpisode(id));

    TranscribeResult captions;
    for (int i = 0; i < 4; ++i)
        captions.segments << TranscriptSegment{i * 1000, i * 1000 + 900, QStringLiteral("Line %1").arg(i), {}};
    QList<SegmentPatch> rows = PodcastRepository::segmentRows(id, captions);
    // An absent value is not the same as an empty text, which is accepted for a caption holding
    // only a tag. The rows at index 0 and 1 are valid, so the refusal comes partway through the
    // replacement.
    rows[2].referenceText = Value<QString>(); // the third insert fails
    QVERIFY_THROWS_EXCEPTION(DataValidationError, test::waitFor(f.repo._replaceSegments(id, rows)));
    // The replacement is all or nothing: the old rows are back with their ids, and neither of the
    // two valid new rows stays.
    QCOMPARE(test::waitFor(f.repo.getSegmentsForEpisode(id)), before);
}

// Preparing again leaves nothing of the previous preparation: no attempts of segments that
// are gone and no recordings under the reused indexes, even where the documents folder's own
// path reads like a recording's name.
void TestPodcastRepository::rePreparationStartsScoresAfresh()
{
    Fixture f(QStringLiteral("ep1_seg/Documents"));
    const qint64 id = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    const qint64 other = f.addEpisode(QStringLiteral("https://youtu.be/bbbbbbbbbbb"));
    QCOMPARE(id, 1);
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    test::waitFor(f.repo.prepareSegments(other));
    f.attempt(f.segmentId(id, 0), 90);
    f.attempt(f.segmentId(id, 1), 70);
    f.attempt(f.segmentId(other, 0), 60);
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(id)), 2);
    // The average of 90 and 70. The 60 of the other episode is not counted.
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), 80.0);
    // Index 9 belongs to no current segment, yet its file has to go too: the episode's number
    // decides, not the list of segments.
    const QStringList gone{QStringLiteral("ep1_seg0.wav"), QStringLiteral("ep1_seg1.wav"), QStringLiteral("ep1_seg9.wav")};
    const QStringList kept{QStringLiteral("ep%1_seg0.wav").arg(other), QStringLiteral("ep1_seg0.wav.bak")};
    // The files are made after the first preparation, since preparing removes the episode's
    // recordings.
    f.touch(gone + kept);

    // A failed preparation changes nothing.
    f.captions(R"({"segments":[]})");
    QVERIFY(failureText(f.repo.prepareSegments(id)).startsWith(QStringLiteral("Bad state: No segments")));
    // Two attempts of this episode and one of the other are all still there, as are the
    // recordings, so the clearing must not happen before the new segments are known to exist.
    QCOMPARE(test::waitFor(f.db.get(Select<SegmentAttempts>())).size(), 3);
    QVERIFY(f.recordings().exists(gone.first()));

    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(id)), 0);
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), std::nullopt);
    QVERIFY(test::waitFor(f.repo.bestScoresForEpisode(id)).isEmpty());
    QCOMPARE(test::waitFor(f.repo.getLatestAttemptResult(id, 0)), std::nullopt);
    const auto attempts = test::waitFor(f.db.get(Select<SegmentAttempts>()));
    QCOMPARE(attempts.size(), 1); // the other episode's attempt alone
    QCOMPARE(attempts[0].segmentId, f.segmentId(other, 0));
    QDir recordings = f.recordings();
    for (const QString& name : gone)
        QVERIFY2(!recordings.exists(name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(recordings.exists(name), qPrintable(name));

    // Deleting the episode afterwards leaves no attempt behind.
    f.attempt(f.segmentId(id, 1), 75);
    test::waitFor(f.repo.deleteYoutubeEpisode(id));
    QCOMPARE(test::waitFor(f.db.get(Select<SegmentAttempts>())).size(), 1);
}

void TestPodcastRepository::practisedWordChangesOnlyItsAccuracy()
{
    Fixture f;
    const qint64 id = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    const qint64 seg0 = f.segmentId(id, 0);
    // No attempt yet: nothing to keep the word in.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.repo.saveWordPractice(seg0, 0, WordAssessment{QStringLiteral("Hello"), 80, 0, 500, {}})));

    // The sentence's accuracy of 65 is the plain average of its words, 90 and 40, which makes a
    // wrong recalculation after the practice visible.
    AssessResult scored;
    scored.pronunciationScore = 70;
    scored.fluencyScore = 60;
    scored.accuracyScore = 65;
    scored.words = {WordAssessment{QStringLiteral("Hello"), 90, 120, 300, {}},
                    WordAssessment{QStringLiteral("world"), 40, 500, 400, {}}};
    test::waitFor(f.repo.saveAttempt(scored, seg0));
    // The take's own timing (0 and its length) is not the word's place in the sentence.
    test::waitFor(f.repo.saveWordPractice(seg0, 1, WordAssessment{QStringLiteral("World"), 85, 0, 700, {}}));
    const auto rows = test::waitFor(f.db.get(Select<SegmentAttempts>()));
    // Practice edits the stored attempt and adds no row, so the attempt count and the average do
    // not move.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].wordsJson, QStringLiteral(R"([{"word":"Hello","accuracy":90.0,"offset_ms":120,"duration_ms":300},)"
                                               R"({"word":"world","accuracy":85.0,"offset_ms":500,"duration_ms":400}])"));
    const auto latest = test::waitFor(f.repo.getLatestAttemptResult(id, 0));
    QCOMPARE(latest->pronunciationScore, 70.0);
    QCOMPARE(latest->fluencyScore, 60.0);
    // Still 65, although the words now average 87.5: practising one word does not change the score
    // of the sentence.
    QCOMPARE(latest->accuracyScore, 65.0);
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(id)), qint64(1));
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), std::optional<double>(70.0));

    // A word that is not at that place is refused, and nothing changes.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.repo.saveWordPractice(seg0, 0, WordAssessment{QStringLiteral("world"), 10, 0, 1, {}})));
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.repo.saveWordPractice(seg0, 7, WordAssessment{QStringLiteral("world"), 10, 0, 1, {}})));
    QCOMPARE(test::waitFor(f.db.get(Select<SegmentAttempts>()))[0].wordsJson, rows[0].wordsJson);
}

void TestPodcastRepository::latestAttemptsAndStoredWords()
{
    Fixture f;
    const qint64 id = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    const qint64 seg0 = f.segmentId(id, 0);

    QCOMPARE(test::waitFor(f.repo.getLatestAttemptResult(id, 0)), std::nullopt);
    // The episode has only the indexes 0 and 1. A segment that does not exist gives the same empty
    // answer as one without attempts.
    QCOMPARE(test::waitFor(f.repo.getLatestAttemptResult(id, 5)), std::nullopt);

    AssessResult scored;
    scored.pronunciationScore = 84;
    scored.fluencyScore = 91.5;
    scored.accuracyScore = 77;
    scored.recognizedText = QStringLiteral("hello world");
    // The first word has timings and a phoneme and the second has neither, so the stored form
    // shows that missing timings become null and that phonemes are left out.
    scored.words = {WordAssessment{QStringLiteral("Hello"), 90, 120, 300, {PhonemeAssessment{QStringLiteral("h"), 95}}},
                    WordAssessment{QStringLiteral("world"), 71.5, std::nullopt, std::nullopt, {}}};
    test::waitFor(f.repo.saveAttempt(scored, seg0));
    const auto stored = test::waitFor(f.db.get(Select<SegmentAttempts>()));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].wordsJson, QStringLiteral(R"([{"word":"Hello","accuracy":90.0,"offset_ms":120,"duration_ms":300},)"
                                                 R"({"word":"world","accuracy":71.5,"offset_ms":null,"duration_ms":null}])"));
    QCOMPARE(stored[0].pronunciationScore, 84.0);

    const auto latest = test::waitFor(f.repo.getLatestAttemptResult(id, 0));
    QVERIFY(latest);
    QCOMPARE(latest->pronunciationScore, 84.0);
    QCOMPARE(latest->fluencyScore, 91.5);
    QCOMPARE(latest->accuracyScore, 77.0); // the sentence's own, kept beside the words
    // The recognised text and the phonemes do not come back from a stored attempt, though both
    // were in the result that was saved.
    QCOMPARE(latest->recognizedText, std::nullopt);
    QCOMPARE(latest->words.size(), 2);
    QCOMPARE(latest->words[0].offsetMs, 120);
    QVERIFY(latest->words[0].phonemes.isEmpty());
    QCOMPARE(latest->words[1].offsetMs, std::nullopt);
    QCOMPARE(latest->words[1].durationMs, std::nullopt);

    // Same second: the greater id wins. A later second wins over a greater id.
    const QDateTime second = QDateTime::fromSecsSinceEpoch(2000000000);
    auto insertAt = [&](QDateTime at, double score, const QString& words) {
        SegmentAttemptPatch p;
        p.segmentId = seg0;
        p.pronunciationScore = std::optional<double>(score);
        p.wordsJson = std::optional<QString>(words);
        p.createdAt = at;
        test::waitFor(f.db.insert<SegmentAttempts>(p));
    };
    insertAt(second, 50, QStringLiteral("[]"));
    insertAt(second, 60, QStringLiteral("[]"));
    auto empty = test::waitFor(f.repo.getLatestAttemptResult(id, 0));
    QCOMPARE(empty->pronunciationScore, 60.0);
    // insertAt sets no accuracy, and with no words either the pronunciation score of 60 stands in
    // for it.
    QCOMPARE(empty->accuracyScore, 60.0);
    QVERIFY(empty->words.isEmpty());
    // This row has the greatest id but is five seconds older, so it must not win.
    insertAt(second.addSecs(-5), 10, QStringLiteral("[]"));
    QCOMPARE(test::waitFor(f.repo.getLatestAttemptResult(id, 0))->pronunciationScore, 60.0);

    // Null scores read as 0; a malformed words text is an error.
    SegmentAttemptPatch blank;
    blank.segmentId = seg0;
    // The rows from here on are each later than the one before, so each read below meets the row
    // just inserted.
    blank.createdAt = second.addSecs(10);
    test::waitFor(f.db.insert<SegmentAttempts>(blank));
    const auto nothing = test::waitFor(f.repo.getLatestAttemptResult(id, 0));
    QCOMPARE(nothing->pronunciationScore, 0.0);
    QCOMPARE(nothing->fluencyScore, 0.0);
    // The offset must be a whole number. The next case is valid JSON too, but an object where a
    // list of words is expected.
    insertAt(second.addSecs(20), 70, QStringLiteral(R"([{"word":"a","offset_ms":1.5}])"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, test::waitFor(f.repo.getLatestAttemptResult(id, 0)));
    insertAt(second.addSecs(30), 70, QStringLiteral(R"({"word":"a"})"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, test::waitFor(f.repo.getLatestAttemptResult(id, 0)));
}

void TestPodcastRepository::countsAveragesAndBestScores()
{
    Fixture f;
    const qint64 id = f.addEpisode(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(id)), 0);
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), std::nullopt);
    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    const qint64 seg0 = f.segmentId(id, 0);
    const qint64 seg1 = f.segmentId(id, 1);
    // Segments without attempts give no average, not 0.
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), std::nullopt);

    f.attempt(seg0, 70);
    f.attempt(seg0, 85);
    f.attempt(seg0, 85);
    f.attempt(seg1, std::nullopt);
    f.attempt(9999, 100); // another episode's, or nobody's
    BestScores best = test::waitFor(f.repo.bestScoresForEpisode(id));
    // The segment whose only attempt has no score gets no entry at all.
    QCOMPARE(best.size(), 1);
    QCOMPARE(best.value(seg0), 85.0);
    // The attempt without a score counts as an attempt, and the one on segment 9999 does not.
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(id)), 4);
    // (70 + 85 + 85) / 3 = 80. The null score is left out; read as 0 it would bring the average
    // down to 60.
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(id)), 80.0);

    const qint64 other = f.addEpisode(QStringLiteral("https://youtu.be/abcdefghijk"));
    test::waitFor(f.repo.prepareSegments(other));
    f.attempt(f.segmentId(other, 0), 60);
    f.attempt(f.segmentId(other, 0), 80);
    f.attempt(f.segmentId(other, 1), std::nullopt);
    // (60 + 80) / 2 = 70, untouched by the scores of the first episode. The count below is 3
    // because it includes the null score.
    QCOMPARE(test::waitFor(f.repo.episodeAverageScore(other)), 70.0);
    QCOMPARE(test::waitFor(f.repo.countAttemptsForEpisode(other)), 3);
}

void TestPodcastRepository::liveListsFollowTheirTables()
{
    Fixture f;
    QObject context;
    // Each delivery adds one entry, so the size counts the deliveries and the last entry is the
    // current list.
    QList<QStringList> episodes;
    f.repo.watchYoutubeEpisodes(&context, [&](const QList<Episode>& rows) {
        QStringList titles;
        for (const Episode& e : rows)
            titles << e.title;
        episodes << titles;
    });
    // The first list comes without any change to the table, but only once the event loop runs,
    // which QTRY_COMPARE sees to while it waits.
    QTRY_COMPARE(episodes.size(), 1);
    QCOMPARE(episodes.last(), QStringList());

    f.addEpisode(QStringLiteral("https://youtu.be/aaaaaaaaaaa"), QStringLiteral("First"));
    f.server.on("POST", "/youtube/metadata", {200, R"j({"title":"YouTube (new)"})j"});
    const qint64 id = test::waitFor(f.repo.addYoutubeEpisode(QStringLiteral("https://youtu.be/bbbbbbbbbbb")));
    // The newest episode comes first. Only the last entry is compared, since the number of
    // deliveries on the way is not what is tested.
    QTRY_COMPARE(episodes.last(), (QStringList{"YouTube (new)", "First"}));
    f.server.on("POST", "/youtube/metadata", {200, R"({"title":"Proper"})"});
    test::waitFor(f.repo.refreshPlaceholderYoutubeTitles());
    QTRY_COMPARE(episodes.last(), (QStringList{"Proper", "First"}));

    QList<int> segmentLists;
    f.repo.watchSegmentsForEpisode(id, &context, [&](const QList<Segment>& rows) { segmentLists << int(rows.size()); });
    QList<BestScores> scores;
    f.repo.watchBestScoresForEpisode(id, &context, [&](const BestScores& map) { scores << map; });
    QTRY_COMPARE(scores.size(), 1);
    QTRY_COMPARE(segmentLists, QList<int>{0});

    f.captions(twoSegments);
    test::waitFor(f.repo.prepareSegments(id));
    // The two new segments arrive in one delivery. A list with one row in between would show here
    // as 0, 1, 2.
    QTRY_COMPARE(segmentLists, (QList<int>{0, 2}));
    // The absence of a delivery can only be checked after giving it time to arrive; QTRY_COMPARE
    // would pass at once, as the size is already 1.
    QTest::qWait(50);
    QCOMPARE(scores.size(), 1); // a preparation alone brings no new map

    AssessResult result;
    result.pronunciationScore = 77;
    test::waitFor(f.repo.saveAttempt(result, f.segmentId(id, 1)));
    QTRY_COMPARE(scores.size(), 2);
    // The map is keyed by segment id, not by the segment's index.
    QCOMPARE(scores.last().value(f.segmentId(id, 1)), 77.0);
}

// Supplies main with an event loop but no display, which the watches and the requests need. The
// moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestPodcastRepository)
#include "tst_podcast_repository.moc"
