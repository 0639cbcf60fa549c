#pragma once

#include "data/db/tables.h"

#include <QCoroTask>
#include <QHash>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace kestrune {

struct AppTheme;
struct ColorScheme;

class PodcastRepository;

// Badge colours by best score: the background and the number's ink; absent means the theme's.
struct ScoreBadgeColors {
    QColor background;
    QColor foreground;
};
ScoreBadgeColors scoreBadgeColors(std::optional<double> bestScore, const ColorScheme& colors);

// "12.3s – 15.8s", then " · 87" when the segment has a best score.
QString segmentSubtitle(qint64 startMs, qint64 endMs, std::optional<double> bestScore);

// The live list of an episode's segments with their best scores. It follows the database by
// itself and announces the segment the learner opens.
class SegmentList : public QWidget {
    Q_OBJECT
public:
    SegmentList(PodcastRepository& repository, qint64 episodeId, const AppTheme& theme, QWidget* parent = nullptr);

    // Reads the segments again now, without waiting for the watch.
    QCoro::Task<void> reload();

signals:
    void segmentOpened(qint64 segmentIndex);

private:
    void _showRows();

    PodcastRepository& _repository;
    qint64 _episodeId;
    const AppTheme& _theme;
    QList<Segment> _segments;
    std::optional<QList<Segment>> _liveSegments;
    QHash<qint64, double> _bestScores;
    QLabel* _empty;
    QVBoxLayout* _rows;
};

} // namespace kestrune
