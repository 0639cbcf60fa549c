/*
 * Lists the words due for practice, counts the review and records practice results. A null due day
 * marks a mastered word, and the queries divide the table on that. Days are stored and compared as
 * text, so the keys from WordReviewRules must sort in date order. The rules compute a word's next
 * state and WordReviewStore loads and saves it, while this code supplies the queries and the
 * transactions around them.
 */
#include "data/repositories/word_review_repository.h"

#include "core/util/app_exception.h"
#include "data/review/word_review_store.h"

#include <QHash>
#include <QSet>

namespace kestrune {

namespace {

// The word itself comes last to keep the order fixed when day and score are equal. Mastered words
// are not filtered here: each caller adds its own condition.
Select<ReviewWords> inReviewQuery()
{
    return Select<ReviewWords>().orderBy({ReviewWords::dueDay.asc(), ReviewWords::lastScore.asc(), ReviewWords::word.asc()});
}

// Anything but an integer, null included, reads as 0.
qint64 integerAt(const SqlRow& row, int i)
{
    return std::holds_alternative<qint64>(row[i]) ? std::get<qint64>(row[i]) : 0;
}

} // namespace

// The words and their segments' latest attempts are read in one transaction, so the clip flags fit
// the words they are set on.
QCoro::Task<QList<DueReviewWord>> WordReviewRepository::dueWords(QDate day)
{
    QList<DueReviewWord> due;
    const QString dayKey = WordReviewRules::dayKey(day);
    co_await _db.transaction([&](SqlSession& s) {
        const auto rows = s.get(inReviewQuery().where(Expr{QStringLiteral("\"due_day\" IS NOT NULL AND \"due_day\" <= ?"),
                                                           {SqlValue(dayKey)}}));
        // Also keeps the second query from being built with an empty IN list.
        if (rows.isEmpty())
            return;
        QList<qint64> segmentIds;
        for (const ReviewWordRow& row : rows)
            segmentIds << row.segmentId;
        // The latest attempt of each segment still stored: its recording is the saved one.
        QString marks;
        SqlRow args;
        // The set binds each segment once: words from segments 4, 4 and 9 give "?, ?" and two
        // arguments. Marks and arguments grow together, so their counts agree.
        for (qint64 id : QSet<qint64>(segmentIds.begin(), segmentIds.end())) {
            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            args << SqlValue(id);
        }
        QHash<qint64, qint64> latestAttempt;
        const auto latest = s.customSelect(
            QStringLiteral("SELECT a.\"segment_id\", a.\"id\" FROM \"segment_attempts\" a JOIN \"segments\" g ON g.\"id\" = "
                           "a.\"segment_id\" WHERE a.\"segment_id\" IN (")
                + marks + QStringLiteral(") ORDER BY a.\"created_at\" DESC, a.\"id\" DESC"),
            args);
        // Rows come newest first, so the first one seen for a segment is its latest: of (4, 31)
        // and (4, 28), 31 is kept. A deleted segment is dropped by the join, and its words then
        // get a false flag.
        for (const SqlRow& row : latest) {
            const qint64 segmentId = integerAt(row, 0);
            if (!latestAttempt.contains(segmentId))
                latestAttempt.insert(segmentId, integerAt(row, 1));
        }
        for (const ReviewWordRow& row : rows) {
            const auto found = latestAttempt.constFind(row.segmentId);
            due << DueReviewWord{WordReviewStore::fromRow(row), found != latestAttempt.constEnd() && *found == row.attemptId};
        }
    });
    co_return due;
}

// CASE without ELSE gives null, which COUNT skips. With words due on days 1 and 3 and one
// mastered, asking on day 2 gives 1 due, 2 in review, 1 mastered and day 1 as the next due day.
// Overdue words count as due, so that next day may lie in the past.
QCoro::Task<WordReviewSummary> WordReviewRepository::summary(QDate day)
{
    const SqlRow args{SqlValue(WordReviewRules::dayKey(day))};
    const auto rows = co_await _db.customSelect(
        QStringLiteral("SELECT COUNT(CASE WHEN \"due_day\" <= ? THEN 1 END), COUNT(\"due_day\"), "
                       "COUNT(CASE WHEN \"due_day\" IS NULL THEN 1 END), MIN(\"due_day\") FROM \"review_words\""),
        args);
    WordReviewSummary counts;
    const SqlRow& row = rows.at(0);
    counts.dueToday = integerAt(row, 0);
    counts.inReview = integerAt(row, 1);
    counts.mastered = integerAt(row, 2);
    // MIN is null when no word has a due day, and the field then stays absent.
    if (const QString* next = std::get_if<QString>(&row[3]))
        counts.nextDueDay = WordReviewRules::dayFromKey(*next);
    co_return counts;
}

QCoro::Task<QList<ReviewWordState>> WordReviewRepository::wordsInReview()
{
    const auto rows = co_await _db.get(inReviewQuery().where(Expr{QStringLiteral("\"due_day\" IS NOT NULL"), {}}));
    QList<ReviewWordState> words;
    words.reserve(rows.size());
    for (const ReviewWordRow& row : rows)
        words << WordReviewStore::fromRow(row);
    co_return words;
}

// Loading, computing and saving share one transaction, so each practice builds on the state the
// previous one saved. The word is folded before the lookup, while the error quotes it as the
// caller gave it. The new state is saved last, so a throw before that changes nothing.
QCoro::Task<ReviewWordState> WordReviewRepository::recordPractice(QString word, double score, QDate day)
{
    const QString folded = WordReviewRules::foldWord(word);
    ReviewWordState next;
    co_await _db.transaction([&](SqlSession& s) {
        const auto state = WordReviewStore::load(s, folded);
        if (!state)
            throw StateError(QStringLiteral("\"%1\" is not in the review.").arg(word));
        next = WordReviewRules::afterReviewPractice(*state, score, day);
        WordReviewStore::save(s, next);
    });
    co_return next;
}

} // namespace kestrune
