#pragma once

#include "core/platform/paths.h"
#include "data/api/backend_client.h"
#include "data/db/app_database.h"

#include <QCoroTask>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

class TestPodcastRepository;

namespace kestrune {

struct PrepareSegmentsResult {
    qint64 segmentCount = 0;
    bool operator==(const PrepareSegmentsResult&) const = default;
};

// Segment row id to the best pronunciation score of its attempts.
using BestScores = QHash<qint64, double>;

// The gateway between the screens and the stored episodes, segments and attempts. Reads the
// database afresh every time; asks the backend for metadata, captions and nothing else.
class PodcastRepository {
public:
    PodcastRepository(AppDatabase& db, BackendClient& client, std::shared_ptr<const Paths> paths);

    // Episodes.
    QCoro::Task<std::optional<Episode>> getEpisode(qint64 id);
    QueryWatch* watchYoutubeEpisodes(QObject* context, std::function<void(const QList<Episode>&)> onEpisodes,
                                     std::function<void(std::exception_ptr)> onError = {});
    QCoro::Task<qint64> addYoutubeEpisode(QString url);
    QCoro::Task<qint64> openOrAddYoutubeEpisode(QString url);
    QCoro::Task<std::optional<qint64>> findEpisodeIdByYoutubeVideoId(QString videoId);
    static std::optional<QString> youtubeVideoIdForEpisode(const Episode& episode);
    QCoro::Task<void> deleteYoutubeEpisode(qint64 id);
    QCoro::Task<void> deleteAllYoutubeEpisodes();
    QCoro::Task<void> refreshPlaceholderYoutubeTitles();

    // Segments.
    QCoro::Task<QList<Segment>> getSegmentsForEpisode(qint64 episodeId);
    QueryWatch* watchSegmentsForEpisode(qint64 episodeId, QObject* context, std::function<void(const QList<Segment>&)> onSegments,
                                        std::function<void(std::exception_ptr)> onError = {});
    QCoro::Task<qint64> countSegments(qint64 episodeId);
    QCoro::Task<std::optional<Segment>> getSegmentByEpisodeAndIndex(qint64 episodeId, qint64 segmentIndex);
    QCoro::Task<PrepareSegmentsResult> prepareSegments(qint64 episodeId);

    // Attempts and scores.
    QCoro::Task<void> saveAttempt(AssessResult result, qint64 segmentId);
    // The same row, inside a transaction the caller holds.
    static void insertAttempt(SqlSession& s, const AssessResult& result, qint64 segmentId);
    // A word practised again: the segment's latest attempt takes the word's new accuracy, and
    // keeps the word's timing and the sentence's scores. A StateError when there is no attempt
    // or the word is not at that index.
    QCoro::Task<void> saveWordPractice(qint64 segmentId, int wordIndex, WordAssessment practised);
    QCoro::Task<std::optional<AssessResult>> getLatestAttemptResult(qint64 episodeId, qint64 segmentIndex);
    QCoro::Task<BestScores> bestScoresForEpisode(qint64 episodeId);
    QueryWatch* watchBestScoresForEpisode(qint64 episodeId, QObject* context, std::function<void(const BestScores&)> onScores,
                                          std::function<void(std::exception_ptr)> onError = {});
    QCoro::Task<qint64> countAttemptsForEpisode(qint64 episodeId);
    QCoro::Task<std::optional<double>> episodeAverageScore(qint64 episodeId);

    // Stored forms.
    static bool isPlaceholderTitle(const QString& title);
    static QString canonicalWatchUrl(const QString& videoId);
    static QString wordTimingsJson(const QList<TranscriptWord>& keptWords);
    static QString wordsJson(const QList<WordAssessment>& words);
    // The rows one caption answer becomes, in order.
    static QList<SegmentPatch> segmentRows(qint64 episodeId, const TranscribeResult& captions);

private:
    // Feeds rows no caption answer would give.
    friend class ::TestPodcastRepository;

    // Replaces the episode's segments by these rows in one transaction.
    QCoro::Task<void> _replaceSegments(qint64 episodeId, QList<SegmentPatch> rows);

    QCoro::Task<void> _deleteEpisodeCascade(qint64 id);
    QCoro::Task<void> _deleteEpisodeRows(qint64 id);
    void _deleteEpisodeFiles(qint64 id);

    AppDatabase& _db;
    BackendClient& _client;
    std::shared_ptr<const Paths> _paths;
};

} // namespace kestrune
