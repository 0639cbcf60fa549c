#pragma once

#include "data/db/app_database.h"
#include "data/review/word_review_rules.h"

#include <QCoroTask>

#include <optional>

namespace kestrune {

// A word due for practice, as the review lists it.
struct DueReviewWord {
    ReviewWordState state;
    // The clip's attempt is still the latest of a segment that still exists, so the segment's
    // saved recording holds the take the clip points into.
    bool clipInRecording = false;
    bool operator==(const DueReviewWord&) const = default;
};

// The review's figures on one day.
struct WordReviewSummary {
    qint64 dueToday = 0;
    qint64 inReview = 0;
    qint64 mastered = 0;
    // The earliest due day of the words in the review; absent when the review is empty.
    std::optional<QDate> nextDueDay;
    bool operator==(const WordReviewSummary&) const = default;
};

// What the review screen, the home entry and the progress screen read of the weak-word
// review, and where a practice in the review is recorded. The takes themselves feed the
// review where they are stored (PodcastRepository).
class WordReviewRepository {
public:
    explicit WordReviewRepository(AppDatabase& db) : _db(db) {}

    // The words due on day or before, the longest overdue first, then the weakest.
    QCoro::Task<QList<DueReviewWord>> dueWords(QDate day);
    QCoro::Task<WordReviewSummary> summary(QDate day);
    // Every word in the review (mastered words left out), in due order: what an export writes.
    QCoro::Task<QList<ReviewWordState>> wordsInReview();
    // A word practised in the review scored score on day; returns its new state. A StateError
    // when the word is not in the review or the score is not a number.
    QCoro::Task<ReviewWordState> recordPractice(QString word, double score, QDate day);

private:
    AppDatabase& _db;
};

} // namespace kestrune
