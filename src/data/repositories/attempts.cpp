// PodcastRepository: stored attempts, latest results, best scores, counts and averages.
#include "data/repositories/podcast_repository.h"

#include "core/util/app_exception.h"
#include "data/review/word_review_store.h"

namespace kestrune {

namespace {

// The attempts of the episode's current segments: old attempts of segments replaced by a
// later preparation refer to ids that no longer exist and drop out here.
const QString episodeAttempts = QStringLiteral(
    "FROM \"segment_attempts\" WHERE \"segment_id\" IN (SELECT \"id\" FROM \"segments\" WHERE \"episode_id\" = ?)");

// Folds rows that come ungrouped and in no set order into one best score per segment. Rows (7,
// 61.5), (7, null), (7, 80) and (9, null) give a map holding only 7 with 80: a segment without a
// score gets no entry, so a caller can tell it from one that scored zero.
BestScores bestScoresFrom(const QList<SqlRow>& rows)
{
    BestScores best;
    for (const SqlRow& row : rows) {
        if (std::holds_alternative<std::monostate>(row[1]))
            continue;
        const qint64 segmentId = std::get<qint64>(row[0]);
        // The score can arrive as a double or as an integer, and std::get throws on the wrong
        // alternative, so the type is asked first.
        const double score = std::holds_alternative<double>(row[1]) ? std::get<double>(row[1]) : double(std::get<qint64>(row[1]));
        const auto it = best.constFind(segmentId);
        if (it == best.constEnd() || score > *it)
            best.insert(segmentId, score);
    }
    return best;
}

// bestScoresFrom reads the columns by position: the id must stay first and the score second. The
// single placeholder, in the shared tail, takes the episode id.
QString bestScoresSql()
{
    return QStringLiteral("SELECT \"segment_id\", \"pronunciation_score\" ") + episodeAttempts;
}

} // namespace

// The stored form that storedWords reads back through WordAssessment::fromJson, so a key renamed
// here must still be readable there, also for rows already stored. An empty list gives "[]", not
// an empty string.
QString PodcastRepository::wordsJson(const QList<WordAssessment>& words)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const WordAssessment& word : words) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["word"] = word.word.toStdString();
        entry["accuracy"] = word.accuracy;
        // Unknown timing is written as an explicit null, which keeps it apart from a real offset
        // of 0.
        entry["offset_ms"] = word.offsetMs ? nlohmann::ordered_json(*word.offsetMs) : nlohmann::ordered_json(nullptr);
        entry["duration_ms"] = word.durationMs ? nlohmann::ordered_json(*word.durationMs) : nlohmann::ordered_json(nullptr);
        array.push_back(std::move(entry));
    }
    return QString::fromStdString(array.dump());
}

void PodcastRepository::insertAttempt(SqlSession& s, const AssessResult& result, qint64 segmentId)
{
    SegmentAttemptPatch row;
    row.segmentId = segmentId;
    row.pronunciationScore = std::optional<double>(result.pronunciationScore);
    row.fluencyScore = std::optional<double>(result.fluencyScore);
    row.wordsJson = std::optional<QString>(wordsJson(result.words));
    row.accuracyScore = std::optional<double>(result.accuracyScore);
    // The attempt goes in first because the review needs its new row id.
    const qint64 attemptId = s.insert<SegmentAttempts>(row);
    // The words it missed come back in the review; stored with the attempt or not at all.
    WordReviewStore::recordAttempt(s, attemptId, segmentId, result.words);
}

// Both parameters are taken by value: they then live in the coroutine's frame, where the lambda
// can refer to them until the transaction is done.
QCoro::Task<void> PodcastRepository::saveAttempt(AssessResult result, qint64 segmentId)
{
    co_await _db.transaction([&](SqlSession& s) { insertAttempt(s, result, segmentId); });
}

namespace {

// The id settles ties between attempts with the same creation time. Reading a result and saving a
// word practice share this query, so both mean the same row by "latest".
Select<SegmentAttempts> latestAttemptQuery(qint64 segmentId)
{
    return Select<SegmentAttempts>()
        .where(SegmentAttempts::segmentId.eq(segmentId))
        .orderBy({SegmentAttempts::createdAt.desc(), SegmentAttempts::id.desc()})
        .limit(1);
}

// Reads through the caller's session, so the row belongs to the same transaction as the update
// that follows. Absent when the segment has no attempts.
std::optional<SegmentAttempt> latestAttemptOf(SqlSession& s, qint64 segmentId)
{
    const auto latest = s.get(latestAttemptQuery(segmentId));
    if (latest.isEmpty())
        return std::nullopt;
    return latest.first();
}

// The reverse of wordsJson. A missing or empty column means no words, and so does "[]"; text such
// as "{}" or "[1]" throws, so damaged data is not mistaken for an attempt without words.
QList<WordAssessment> storedWords(const SegmentAttempt& attempt)
{
    QList<WordAssessment> words;
    if (!attempt.wordsJson || attempt.wordsJson->isEmpty())
        return words;
    // The false argument turns off the parser's own exceptions. Malformed text then comes back as
    // a discarded value and ends in the same JsonReadError, which names the attempt.
    const auto decoded = nlohmann::ordered_json::parse(attempt.wordsJson->toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_array())
        throw JsonReadError("The stored words of attempt " + std::to_string(attempt.id) + " are not a JSON array.");
    for (const auto& element : decoded) {
        if (!element.is_object())
            throw JsonReadError("A stored word of attempt " + std::to_string(attempt.id) + " is not an object.");
        words << WordAssessment::fromJson(element);
    }
    return words;
}

} // namespace

// Absent both when no segment has that index and when the segment was never attempted. Unreadable
// stored words throw instead.
QCoro::Task<std::optional<AssessResult>> PodcastRepository::getLatestAttemptResult(qint64 episodeId, qint64 segmentIndex)
{
    const auto segment = co_await getSegmentByEpisodeAndIndex(episodeId, segmentIndex);
    if (!segment)
        co_return std::nullopt;
    const auto latest = co_await _db.get(latestAttemptQuery(segment->id));
    if (latest.isEmpty())
        co_return std::nullopt;
    const SegmentAttempt& attempt = latest.first();

    AssessResult result;
    result.pronunciationScore = attempt.pronunciationScore.value_or(0.0);
    result.fluencyScore = attempt.fluencyScore.value_or(0.0);
    // The accuracy has three sources, weakest first: this one stands only when the row has neither
    // its own accuracy nor any words. With words of 90 and 60 and no stored accuracy, the mean 75
    // replaces it; a stored accuracy beats both.
    result.accuracyScore = result.pronunciationScore;
    result.words = storedWords(attempt);
    if (attempt.accuracyScore) {
        result.accuracyScore = *attempt.accuracyScore;
    } else if (!result.words.isEmpty()) {
        double sum = 0;
        for (const WordAssessment& word : result.words)
            sum += word.accuracy;
        result.accuracyScore = sum / double(result.words.size());
    }
    co_return result;
}

// Reading, checking and writing share one transaction, so the words written back are based on the
// row as it stands. Both StateErrors come before the first write.
QCoro::Task<void> PodcastRepository::saveWordPractice(qint64 segmentId, int wordIndex, WordAssessment practised)
{
    co_await _db.transaction([&](SqlSession& s) {
        const auto latest = latestAttemptOf(s, segmentId);
        if (!latest)
            throw StateError(QStringLiteral("The segment has no scored attempt to keep the word in."));
        QList<WordAssessment> words = storedWords(*latest);
        // The range test must come first, since the next operand indexes the list. Comparing the
        // word as well catches an index that belongs to another attempt's words; a difference in
        // case alone is accepted.
        if (wordIndex < 0 || wordIndex >= words.size()
            || words[wordIndex].word.compare(practised.word, Qt::CaseInsensitive) != 0)
            throw StateError(QStringLiteral("The word \"%1\" is not in the segment's latest attempt.").arg(practised.word));
        // The word keeps its place in the sentence's recording; only its score changes.
        words[wordIndex].accuracy = practised.accuracy;
        // The whole word list is written again, but it is the only column set in the patch.
        SegmentAttemptPatch patch;
        patch.wordsJson = std::optional<QString>(wordsJson(words));
        s.update<SegmentAttempts>(patch, SegmentAttempts::id.eq(latest->id));
        // The review gets the merged word, which has the new accuracy and the stored timing,
        // rather than the practised one, whose timing belongs to another take. The day is the UTC
        // day.
        WordReviewStore::recordWordPractice(s, latest->id, segmentId, words[wordIndex],
                                            WordReviewRules::dayOf(QDateTime::currentDateTimeUtc()));
    });
}

QCoro::Task<BestScores> PodcastRepository::bestScoresForEpisode(qint64 episodeId)
{
    const SqlRow args{SqlValue(episodeId)};
    co_return bestScoresFrom(co_await _db.customSelect(bestScoresSql(), args));
}

// Uses the same SQL and the same fold as bestScoresForEpisode, so a watcher and a single read
// build the map by the same rules.
QueryWatch* PodcastRepository::watchBestScoresForEpisode(qint64 episodeId, QObject* context,
                                                         std::function<void(const BestScores&)> onScores,
                                                         std::function<void(std::exception_ptr)> onError)
{
    // Follows segment_attempts only: a new preparation alone brings no new map.
    return _db.watchCustom(bestScoresSql(), {SqlValue(episodeId)}, {QLatin1String(SegmentAttempts::tableName)}, context,
                           [onScores](const QList<SqlRow>& rows) { onScores(bestScoresFrom(rows)); }, std::move(onError));
}

// COUNT gives one row even when nothing matches, so the first cell exists and is 0 then. Attempts
// without a pronunciation score are counted too, although episodeAverageScore leaves them out.
QCoro::Task<qint64> PodcastRepository::countAttemptsForEpisode(qint64 episodeId)
{
    const SqlRow args{SqlValue(episodeId)};
    const auto rows = co_await _db.customSelect(QStringLiteral("SELECT COUNT(*) ") + episodeAttempts, args);
    co_return std::get<qint64>(rows.at(0).at(0));
}

// A mean over attempts, not over segments: a segment tried often weighs more. Scores 40 and 80 on
// one segment and 90 on another give 70. The SQL drops null scores, so the divisor counts scored
// attempts only; with none, the result is absent instead of a division by zero.
QCoro::Task<std::optional<double>> PodcastRepository::episodeAverageScore(qint64 episodeId)
{
    const SqlRow args{SqlValue(episodeId)};
    const auto rows = co_await _db.customSelect(
        QStringLiteral("SELECT \"pronunciation_score\" ") + episodeAttempts + QStringLiteral(" AND \"pronunciation_score\" IS NOT NULL"),
        args);
    if (rows.isEmpty())
        co_return std::nullopt;
    double sum = 0;
    for (const SqlRow& row : rows)
        sum += std::holds_alternative<double>(row[0]) ? std::get<double>(row[0]) : double(std::get<qint64>(row[0]));
    co_return sum / double(rows.size());
}

} // namespace kestrune
