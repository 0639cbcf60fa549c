/*
 * Declares the local database's schema as C++ types, from which both the CREATE TABLE text and
 * whole-row selects are generated. Each table has a row record, a patch record and a struct of
 * Column constants whose member pointers tie the two records to the SQL names. A new column
 * therefore needs four matching edits: the row field, the patch field, the Column and its place in
 * columns(). References run from attempts to segments to episodes to feeds, and the creation order
 * puts each referenced table first.
 */
#pragma once

#include "data/db/sql_types.h"

#include <tuple>

namespace kestrune {

// Row records (one field per column, in column order) and partial-row records (each column
// absent or present) of the six local tables, and the table declarations built from them.

struct PodcastFeed {
    // SQLite generates AUTOINCREMENT ids from 1 upward, so the initial 0 does not collide with a
    // generated id.
    qint64 id = 0;
    QString url;
    std::optional<QString> title;
    bool operator==(const PodcastFeed&) const = default;
};
// A default-built patch has all its columns absent, whereas a default-built row holds real values
// such as id 0.
struct PodcastFeedPatch {
    Value<qint64> id;
    Value<QString> url;
    Value<std::optional<QString>> title;
};
struct PodcastFeeds {
    using Row = PodcastFeed;
    using Patch = PodcastFeedPatch;
    static constexpr const char* tableName = "podcast_feeds";
    // SQLite allows AUTOINCREMENT only on an INTEGER PRIMARY KEY, so the field type must stay
    // qint64. The declaration comes out as "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, and an
    // insert may leave the id out.
    static constexpr Column<Row, Patch, qint64> id{"id", "id", &Row::id, &Patch::id, PrimaryKey | AutoIncrement};
    static constexpr Column<Row, Patch, QString> url{"url", "url", &Row::url, &Patch::url};
    static constexpr Column<Row, Patch, std::optional<QString>> title{"title", "title", &Row::title, &Patch::title};
    // std::tie holds references, which stay valid because the columns are static members. The
    // order given here is the column order of both CREATE TABLE and SELECT, so it must follow the
    // fields of the row record.
    static auto columns() { return std::tie(id, url, title); }
};

struct Episode {
    qint64 id = 0;
    // Empty for an episode that belongs to no feed.
    std::optional<qint64> feedId;
    QString guid;
    QString title;
    QString audioUrl;
    std::optional<QString> localPath;
    std::optional<qint64> durationMs;
    // Agrees with the column's default of "0", so a default-built record and an insert without
    // this column mean the same.
    bool fromYoutube = false;
    std::optional<QString> description;
    std::optional<QDateTime> published;
    bool operator==(const Episode&) const = default;
};
struct EpisodePatch {
    Value<qint64> id;
    // Has three states: absent leaves the column out, a present std::nullopt writes NULL, and a
    // present number writes that id.
    Value<std::optional<qint64>> feedId;
    Value<QString> guid;
    Value<QString> title;
    Value<QString> audioUrl;
    Value<std::optional<QString>> localPath;
    Value<std::optional<qint64>> durationMs;
    Value<bool> fromYoutube;
    Value<std::optional<QString>> description;
    Value<std::optional<QDateTime>> published;
};
struct Episodes {
    using Row = Episode;
    using Patch = EpisodePatch;
    static constexpr const char* tableName = "episodes";
    static constexpr Column<Row, Patch, qint64> id{"id", "id", &Row::id, &Patch::id, PrimaryKey | AutoIncrement};
    // The initializers are positional, so NoFlags and nullptr fill the places of the flags and the
    // default before the referenced table. The clause has no ON DELETE action: where SQLite's
    // foreign keys are switched on, deleting a feed that still has episodes is refused.
    static constexpr Column<Row, Patch, std::optional<qint64>> feedId{"feed_id", "feedId", &Row::feedId, &Patch::feedId,
                                                                      NoFlags, nullptr, "podcast_feeds"};
    static constexpr Column<Row, Patch, QString> guid{"guid", "guid", &Row::guid, &Patch::guid};
    static constexpr Column<Row, Patch, QString> title{"title", "title", &Row::title, &Patch::title};
    static constexpr Column<Row, Patch, QString> audioUrl{"audio_url", "audioUrl", &Row::audioUrl, &Patch::audioUrl};
    static constexpr Column<Row, Patch, std::optional<QString>> localPath{"local_path", "localPath", &Row::localPath,
                                                                         &Patch::localPath};
    static constexpr Column<Row, Patch, std::optional<qint64>> durationMs{"duration_ms", "durationMs", &Row::durationMs,
                                                                         &Patch::durationMs};
    // With its default, this column may be left out of an insert; guid, title and audio_url may
    // not.
    static constexpr Column<Row, Patch, bool> fromYoutube{"from_youtube", "fromYoutube", &Row::fromYoutube,
                                                          &Patch::fromYoutube, NoFlags, "0"};
    static constexpr Column<Row, Patch, std::optional<QString>> description{"description", "description",
                                                                           &Row::description, &Patch::description};
    // Nullable, so an unknown date reads back as an empty optional and not as second 0, which is
    // in 1970.
    static constexpr Column<Row, Patch, std::optional<QDateTime>> published{"published", "published", &Row::published,
                                                                           &Patch::published};
    static auto columns()
    {
        return std::tie(id, feedId, guid, title, audioUrl, localPath, durationMs, fromYoutube, description, published);
    }
};

struct Segment {
    qint64 id = 0;
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString referenceText;
    std::optional<QString> wordTimingsJson;
    bool operator==(const Segment&) const = default;
};
// An insert must have episodeId, segmentIndex, startMs, endMs and referenceText present; the id is
// generated and the word timings may be NULL.
struct SegmentPatch {
    Value<qint64> id;
    Value<qint64> episodeId;
    Value<qint64> segmentIndex;
    Value<qint64> startMs;
    Value<qint64> endMs;
    Value<QString> referenceText;
    Value<std::optional<QString>> wordTimingsJson;
};
struct Segments {
    using Row = Segment;
    using Patch = SegmentPatch;
    static constexpr const char* tableName = "segments";
    static constexpr Column<Row, Patch, qint64> id{"id", "id", &Row::id, &Patch::id, PrimaryKey | AutoIncrement};
    // Unlike an episode's feed, this reference is NOT NULL: a segment cannot be stored without an
    // episode id.
    static constexpr Column<Row, Patch, qint64> episodeId{"episode_id", "episodeId", &Row::episodeId, &Patch::episodeId,
                                                          NoFlags, nullptr, "episodes"};
    static constexpr Column<Row, Patch, qint64> segmentIndex{"segment_index", "segmentIndex", &Row::segmentIndex,
                                                             &Patch::segmentIndex};
    static constexpr Column<Row, Patch, qint64> startMs{"start_ms", "startMs", &Row::startMs, &Patch::startMs};
    static constexpr Column<Row, Patch, qint64> endMs{"end_ms", "endMs", &Row::endMs, &Patch::endMs};
    static constexpr Column<Row, Patch, QString> referenceText{"reference_text", "referenceText", &Row::referenceText,
                                                               &Patch::referenceText};
    // Added by the version-2 migration.
    static constexpr Column<Row, Patch, std::optional<QString>> wordTimingsJson{
        "word_timings_json", "wordTimingsJson", &Row::wordTimingsJson, &Patch::wordTimingsJson};
    // The later column stands last because SQLite's ADD COLUMN appends to the end, which keeps the
    // order of new and migrated tables alike. It is also nullable: SQLite refuses to add a NOT
    // NULL column that has no non-null default.
    static auto columns() { return std::tie(id, episodeId, segmentIndex, startMs, endMs, referenceText, wordTimingsJson); }
};

struct SegmentAttempt {
    qint64 id = 0;
    qint64 segmentId = 0;
    std::optional<double> pronunciationScore;
    std::optional<double> fluencyScore;
    std::optional<QString> wordsJson;
    // Default-built, this is a null date-time, not the current time; the SQL default applies when
    // a patch leaves the column absent.
    QDateTime createdAt;
    // The sentence's own accuracy; absent in attempts stored before it was kept.
    std::optional<double> accuracyScore;
    bool operator==(const SegmentAttempt&) const = default;
};
struct SegmentAttemptPatch {
    Value<qint64> id;
    Value<qint64> segmentId;
    Value<std::optional<double>> pronunciationScore;
    Value<std::optional<double>> fluencyScore;
    Value<std::optional<QString>> wordsJson;
    Value<QDateTime> createdAt;
    Value<std::optional<double>> accuracyScore;
};
struct SegmentAttempts {
    using Row = SegmentAttempt;
    using Patch = SegmentAttemptPatch;
    static constexpr const char* tableName = "segment_attempts";
    static constexpr Column<Row, Patch, qint64> id{"id", "id", &Row::id, &Patch::id, PrimaryKey | AutoIncrement};
    static constexpr Column<Row, Patch, qint64> segmentId{"segment_id", "segmentId", &Row::segmentId, &Patch::segmentId,
                                                          NoFlags, nullptr, "segments"};
    static constexpr Column<Row, Patch, std::optional<double>> pronunciationScore{
        "pronunciation_score", "pronunciationScore", &Row::pronunciationScore, &Patch::pronunciationScore};
    static constexpr Column<Row, Patch, std::optional<double>> fluencyScore{"fluency_score", "fluencyScore",
                                                                           &Row::fluencyScore, &Patch::fluencyScore};
    static constexpr Column<Row, Patch, std::optional<QString>> wordsJson{"words_json", "wordsJson", &Row::wordsJson,
                                                                         &Patch::wordsJson};
    // CURRENT_TIMESTAMP is UTC text, strftime('%s') turns it into epoch seconds, still as text,
    // and the CAST yields the integer that the QDateTime traits read. For example, '1970-01-02
    // 00:00:00' becomes 86400. The parentheses that definition() puts around a default are
    // required by SQLite for an expression like this one.
    static constexpr Column<Row, Patch, QDateTime> createdAt{"created_at", "createdAt", &Row::createdAt,
                                                             &Patch::createdAt, NoFlags,
                                                             "CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)"};
    // Nullable, so attempts without this score stay valid; an empty optional is distinct from a
    // score of 0.
    static constexpr Column<Row, Patch, std::optional<double>> accuracyScore{"accuracy_score", "accuracyScore",
                                                                            &Row::accuracyScore, &Patch::accuracyScore};
    static auto columns() { return std::tie(id, segmentId, pronunciationScore, fluencyScore, wordsJson, createdAt, accuracyScore); }
};

struct DailyStudyStat {
    QString dayKey;
    double avgScore = 0;
    // The same starting value as the column's default, so a day's first row counts one session
    // either way.
    qint64 sessionCount = 1;
    bool operator==(const DailyStudyStat&) const = default;
};
struct DailyStudyStatPatch {
    Value<QString> dayKey;
    Value<double> avgScore;
    Value<qint64> sessionCount;
};
struct DailyStudyStats {
    using Row = DailyStudyStat;
    using Patch = DailyStudyStatPatch;
    static constexpr const char* tableName = "daily_study_stats";
    // One row for each day key, supplied by the caller since nothing generates it. The NOT NULL
    // that definition() adds matters here: SQLite otherwise permits NULL in a primary key that is
    // not an INTEGER one.
    static constexpr Column<Row, Patch, QString> dayKey{"day_key", "dayKey", &Row::dayKey, &Patch::dayKey, PrimaryKey};
    // Has no default, so an insert needs this and the day key; the session count may be left out
    // and becomes 1.
    static constexpr Column<Row, Patch, double> avgScore{"avg_score", "avgScore", &Row::avgScore, &Patch::avgScore};
    static constexpr Column<Row, Patch, qint64> sessionCount{"session_count", "sessionCount", &Row::sessionCount,
                                                             &Patch::sessionCount, NoFlags, "1"};
    static auto columns() { return std::tie(dayKey, avgScore, sessionCount); }
};

struct AppSetting {
    QString key;
    QString value;
    bool operator==(const AppSetting&) const = default;
};
struct AppSettingPatch {
    Value<QString> key;
    Value<QString> value;
};
struct AppSettings {
    using Row = AppSetting;
    using Patch = AppSettingPatch;
    static constexpr const char* tableName = "app_settings";
    // The primary key allows a single row per setting, so storing a new value means updating or
    // replacing the existing row.
    static constexpr Column<Row, Patch, QString> key{"key", "key", &Row::key, &Patch::key, PrimaryKey};
    // Plain text that cannot be NULL: other types have to be converted by the caller, and "no
    // value" is either an empty text or no row.
    static constexpr Column<Row, Patch, QString> value{"value", "value", &Row::value, &Patch::value};
    static auto columns() { return std::tie(key, value); }
};

// The tables in creation order.
using AllTables = std::tuple<PodcastFeeds, Episodes, Segments, SegmentAttempts, DailyStudyStats, AppSettings>;

// CREATE TABLE IF NOT EXISTS of a table in its current form.
template <class Table>
QString createTableSql()
{
    // An existing table is left as it is, so a column added to a declaration reaches existing
    // databases only through a migration. For AppSettings the result is CREATE TABLE IF NOT EXISTS
    // "app_settings" ("key" TEXT NOT NULL PRIMARY KEY, "value" TEXT NOT NULL);
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS \"") + QLatin1String(Table::tableName) + QStringLiteral("\" (");
    bool first = true;
    std::apply([&](const auto&... column) { ((sql += (first ? QString() : QStringLiteral(", ")) + column.definition(), first = false), ...); },
               Table::columns());
    return sql + QStringLiteral(");");
}

} // namespace kestrune
