#pragma once

#include "data/api/backend_records.h"
#include "data/db/tables.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace kestrune {

class ScreenServices;
class MaterialButton;

// Badge colours by best score: the background, and white numbers; absent means the theme's.
struct ScoreBadgeColors {
    QColor background;
    QColor foreground;
};
ScoreBadgeColors _scoreBadgeColors(std::optional<double> bestScore);

// "12.3s – 15.8s", then " · 87" when the segment has a best score.
QString segmentSubtitle(qint64 startMs, qint64 endMs, std::optional<double> bestScore);

// "Fetching YouTube captions… 1m 5s" after 65 seconds.
QString prepareStatusText(qint64 elapsedSeconds);

// One episode: backend readiness, segment preparation and the live list of segments.
class EpisodeDetailScreen : public QWidget {
    Q_OBJECT
public:
    EpisodeDetailScreen(ScreenServices& services, qint64 episodeId, QWidget* parent = nullptr);
    ~EpisodeDetailScreen() override;

    static constexpr int prepareFailedNoticeMs = 10000;

protected:
    void showEvent(QShowEvent*) override;

private:
    QCoro::Task<void> _readEpisode();
    QCoro::Task<void> _reloadSegments();
    QCoro::Task<void> _loadReadiness();
    QCoro::Task<void> _prepareSegments();
    void _tickPrepareStatus();
    void _stopTicker();

    void buildBody(const Episode& episode);
    void refreshBanner();
    void refreshPrepare();
    void refreshSegments();
    bool canPrepare() const;

    ScreenServices& _services;
    qint64 _episodeId;

    QList<Segment> _segments;
    std::optional<QList<Segment>> _liveSegments;
    QHash<qint64, double> _bestScores;
    std::optional<BackendReadiness> _readiness;
    std::exception_ptr _readinessError;
    bool _backendReachable = false;
    bool _preparing = false;
    QString _prepareStatus;
    std::optional<QDateTime> _prepareStartedAt;
    QTimer* _prepareTicker = nullptr;
    bool _firstShown = false;

    QStackedLayout* _states;
    QWidget* _bannerHost = nullptr;
    QVBoxLayout* _bannerLayout = nullptr;
    MaterialButton* _prepareButton = nullptr;
    QLabel* _statusLine = nullptr;
    QWidget* _segmentList = nullptr;
    QVBoxLayout* _segmentRows = nullptr;
    QLabel* _noSegments = nullptr;
};

} // namespace kestrune
