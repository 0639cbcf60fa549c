/*
 * Describes the review_words table as a row to read, a patch to write and a column list that ties
 * the two to SQL. SqlSession walks ReviewWords::columns() to build, bind and read statements, so a
 * new column has to be added to all of them. AppDatabase creates the table through ReviewTables;
 * files that already have it need an ALTER TABLE step and a higher schemaVersion.
 */
#pragma once

#include "data/db/tables.h"

namespace kestrune {

// The weak-word review: one row per word (folded) the learner has missed, with its box, the
// day it is due and the take it came from. A mastered word keeps its row with no due day.
struct ReviewWordRow {
    // The folded form and primary key, so spellings that fold alike share one row.
    QString word;
    QString displayWord;
    // Matches the column's SQL default, so a row built in memory and one inserted without a box
    // agree.
    qint64 box = 1;
    std::optional<QString> dueDay;
    double lastScore = 0;
    qint64 timesMissed = 0;
    qint64 timesPractised = 0;
    QString recentScoresJson;
    QString sentence;
    qint64 attemptId = 0;
    qint64 segmentId = 0;
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    std::optional<qint64> offsetMs;
    std::optional<qint64> durationMs;
    bool operator==(const ReviewWordRow&) const = default;
};
// An absent field is left out of the statement: insert falls back to the column's default, and
// update leaves the stored value alone.
struct ReviewWordPatch {
    Value<QString> word;
    Value<QString> displayWord;
    Value<qint64> box;
    // Two layers: an absent Value keeps the stored day, while a present nullopt writes NULL, which
    // marks the word as mastered.
    Value<std::optional<QString>> dueDay;
    Value<double> lastScore;
    Value<qint64> timesMissed;
    Value<qint64> timesPractised;
    Value<QString> recentScoresJson;
    Value<QString> sentence;
    Value<qint64> attemptId;
    Value<qint64> segmentId;
    Value<qint64> episodeId;
    Value<qint64> segmentIndex;
    Value<std::optional<qint64>> offsetMs;
    Value<std::optional<qint64>> durationMs;
};
// Each column gives its SQL name, field name, row member and patch member, then where needed
// flags, an SQL default and the table an id points to.
struct ReviewWords {
    using Row = ReviewWordRow;
    using Patch = ReviewWordPatch;
    static constexpr const char* tableName = "review_words";
    static constexpr Column<Row, Patch, QString> word{"word", "word", &Row::word, &Patch::word, PrimaryKey};
    static constexpr Column<Row, Patch, QString> displayWord{"display_word", "displayWord", &Row::displayWord,
                                                             &Patch::displayWord};
    static constexpr Column<Row, Patch, qint64> box{"box", "box", &Row::box, &Patch::box, NoFlags, "1"};
    // A day key; NULL once the word is mastered.
    static constexpr Column<Row, Patch, std::optional<QString>> dueDay{"due_day", "dueDay", &Row::dueDay, &Patch::dueDay};
    static constexpr Column<Row, Patch, double> lastScore{"last_score", "lastScore", &Row::lastScore, &Patch::lastScore};
    static constexpr Column<Row, Patch, qint64> timesMissed{"times_missed", "timesMissed", &Row::timesMissed,
                                                            &Patch::timesMissed, NoFlags, "0"};
    static constexpr Column<Row, Patch, qint64> timesPractised{"times_practised", "timesPractised", &Row::timesPractised,
                                                               &Patch::timesPractised, NoFlags, "0"};
    // The default is SQL text, so the empty JSON array carries its own quotes.
    static constexpr Column<Row, Patch, QString> recentScoresJson{"recent_scores_json", "recentScoresJson",
                                                                  &Row::recentScoresJson, &Patch::recentScoresJson,
                                                                  NoFlags, "'[]'"};
    static constexpr Column<Row, Patch, QString> sentence{"sentence", "sentence", &Row::sentence, &Patch::sentence};
    static constexpr Column<Row, Patch, qint64> attemptId{"attempt_id", "attemptId", &Row::attemptId, &Patch::attemptId,
                                                          NoFlags, nullptr, "segment_attempts"};
    static constexpr Column<Row, Patch, qint64> segmentId{"segment_id", "segmentId", &Row::segmentId, &Patch::segmentId,
                                                          NoFlags, nullptr, "segments"};
    static constexpr Column<Row, Patch, qint64> episodeId{"episode_id", "episodeId", &Row::episodeId, &Patch::episodeId,
                                                          NoFlags, nullptr, "episodes"};
    static constexpr Column<Row, Patch, qint64> segmentIndex{"segment_index", "segmentIndex", &Row::segmentIndex,
                                                             &Patch::segmentIndex};
    static constexpr Column<Row, Patch, std::optional<qint64>> offsetMs{"offset_ms", "offsetMs", &Row::offsetMs,
                                                                       &Patch::offsetMs};
    static constexpr Column<Row, Patch, std::optional<qint64>> durationMs{"duration_ms", "durationMs", &Row::durationMs,
                                                                         &Patch::durationMs};
    // The order matters: readRow takes values by position, and insert gives each column the mask
    // bit of its place. With all fifteen present the mask is 32767; without box, bit 2, it is
    // 32763.
    static auto columns()
    {
        return std::tie(word, displayWord, box, dueDay, lastScore, timesMissed, timesPractised, recentScoresJson, sentence,
                        attemptId, segmentId, episodeId, segmentIndex, offsetMs, durationMs);
    }
};

// The tables schema version 4 added, in creation order.
using ReviewTables = std::tuple<ReviewWords>;

} // namespace kestrune
