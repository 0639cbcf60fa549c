#pragma once

#include "data/db/review_tables.h"
#include "data/db/sql_session.h"
#include "data/review/word_review_rules.h"

#include <SQLiteCpp/Database.h>

namespace kestrune {

// Keeps the review's rows in step with what is stored: each call runs inside a transaction the
// caller holds, so the review changes together with the attempt that changed it.
class WordReviewStore {
public:
    static std::optional<ReviewWordState> load(SqlSession& s, const QString& foldedWord);
    static void save(SqlSession& s, const ReviewWordState& state);

    static ReviewWordState fromRow(const ReviewWordRow& row);
    static ReviewWordPatch toPatch(const ReviewWordState& state);

    // A new sentence attempt: each of its words goes through the review on the attempt's day.
    // Nothing happens when the segment is not stored.
    static void recordAttempt(SqlSession& s, qint64 attemptId, qint64 segmentId, const QList<WordAssessment>& words);
    // A word practised alone and kept in the attempt attemptId at the word's place in it.
    static void recordWordPractice(SqlSession& s, qint64 attemptId, qint64 segmentId, const WordAssessment& word, QDate day);

    // Empties the review and fills it again from every stored attempt, oldest first, by the
    // same rules. Attempts of segments that are gone and stored words that cannot be read
    // are passed over: they never stop a database from opening. Returns the rows written.
    // Reads the connection directly: it runs while the file is upgraded, before any session.
    static qint64 rebuild(SQLite::Database& db);

private:
    static void _apply(SqlSession& s, const QList<TakeWordScore>& scores, QDate day, const ReviewClip& clip,
                      const QString& sentence);
};

} // namespace kestrune
