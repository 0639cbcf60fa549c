#pragma once

#include "data/api/backend_records.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrune {

// Where the learner said a word: the attempt, its segment, and the word's place in that
// segment's saved recording.
struct ReviewClip {
    qint64 attemptId = 0;
    qint64 segmentId = 0;
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    std::optional<qint64> offsetMs;
    std::optional<qint64> durationMs;
    bool operator==(const ReviewClip&) const = default;
};

// One word's place in the review. A mastered word has no due day.
struct ReviewWordState {
    QString word; // folded: the word's identity
    QString displayWord;
    int box = 1;
    std::optional<QDate> dueDay;
    double lastScore = 0;
    int timesMissed = 0;
    int timesPractised = 0;
    QList<double> recentScores; // oldest first
    QString sentence;
    ReviewClip clip;

    bool mastered() const { return !dueDay.has_value(); }
    bool operator==(const ReviewWordState&) const = default;
};

// A word's score in one take: a sentence attempt or a word practised on its own.
struct TakeWordScore {
    QString word; // folded
    QString displayWord;
    double score = 0;
    std::optional<qint64> offsetMs;
    std::optional<qint64> durationMs;
    bool operator==(const TakeWordScore&) const = default;
};

// The rules of the weak-word review. A take that scores a word in the red band puts it in
// (or back) at box 1; practising it in the review moves it a box up when the score is green
// and back to box 1 otherwise; a green practice in the last box masters it. Days are UTC
// calendar days, as the study statistics count them.
class WordReviewRules {
public:
    static constexpr int boxCount = 5;
    static constexpr int recentScoreCount = 8;

    // The word as the review shows it: Unicode-composed, curly apostrophes made straight,
    // without the punctuation around it ("“Don’t!”" → "Don't"). Empty when nothing is left.
    static QString displayForm(const QString& word);
    // The word's identity: its display form case-folded ("Don't," and "don't" are one word).
    static QString foldWord(const QString& word);

    static bool isMiss(double score);  // the red band
    static bool isGreen(double score); // the green band
    // Days from a move into box to the day the word is due again: 1, 2, 4, 8, 16.
    static int intervalDays(int box);

    // One score per word of a take: its worst, with that occurrence's timing, in the order the
    // words first appear. Words that fold to nothing and scores that are not numbers are left out.
    static QList<TakeWordScore> takeWordScores(const QList<WordAssessment>& words);
    // The same from words already folded (none empty, every score a number).
    static QList<TakeWordScore> worstPerWord(const QList<TakeWordScore>& occurrences);

    // The word's state after a take scored it on day. A miss puts it in at box 1 (due the next
    // day, or earlier when it was due earlier) and makes this take its clip; another score only
    // updates its last score and trend, and its clip when the take replaced the recording its
    // clip was in. Absent when the word was not in the review and is not now.
    static std::optional<ReviewWordState> afterTake(const std::optional<ReviewWordState>& state, const TakeWordScore& score,
                                                    QDate day, const ReviewClip& clip, const QString& sentence);
    // afterTake in place.
    static void applyTake(std::optional<ReviewWordState>& state, const TakeWordScore& score, QDate day,
                          const ReviewClip& clip, const QString& sentence);

    // The word's state after it was practised in the review on day. A StateError when the
    // word is mastered (out of the review) or the score is not a number.
    static ReviewWordState afterReviewPractice(ReviewWordState state, double score, QDate day);

    // The UTC calendar day of an instant, and its day key "yyyy-MM-dd".
    static QDate dayOf(const QDateTime& instant);
    static QString dayKey(QDate day);
    // The day of a day key; absent when it is not one.
    static std::optional<QDate> dayFromKey(const QString& key);

private:
    static void _pushScore(ReviewWordState& state, double score);
};

} // namespace kestrune
