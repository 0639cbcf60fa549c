/*
 * Lists the segments of an episode as clickable rows with their best scores. The rows have three
 * sources: a direct read through reload(), a watch on the segments and a watch on the best scores.
 * Each one stores its result and calls _showRows(), which builds the rows anew from whatever has
 * arrived, so the order of arrival does not matter. A click on a row is passed on as
 * segmentOpened() with the segment's index.
 */
#include "features/episode/segment_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/theme/score_bands.h"
#include "core/util/async.h"
#include "core/util/reference_text_sanitize.h"
#include "data/repositories/podcast_repository.h"
#include "ui/button_base.h"
#include "ui/layouts.h"
#include "ui/text_elide.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

// A segment without a score gets the neutral container colours; a score of 0 is still a score and
// goes through the bands.
ScoreBadgeColors scoreBadgeColors(std::optional<double> bestScore, const ColorScheme& colors)
{
    if (!bestScore)
        return {colors.primaryContainer, colors.onPrimaryContainer};
    const ScoreBand& band = ScoreBands::badge().forScore(*bestScore);
    return {band.fill, band.ink};
}

QString segmentSubtitle(qint64 startMs, qint64 endMs, std::optional<double> bestScore)
{
    QString text = QString::number(startMs / 1000.0, 'f', 1) + QStringLiteral("s – ") + QString::number(endMs / 1000.0, 'f', 1)
        + QStringLiteral("s");
    if (bestScore)
        text += QStringLiteral(" · ") + QString::number(static_cast<qint64>(std::round(*bestScore)));
    return text;
}

namespace {

// A segment: its numbered badge, its sentence on up to two lines and its times and score.
// A listen-only segment says so in muted text instead of an empty line.
class SegmentRow : public ButtonBase {
public:
    // Works out texts and colours once, so painting only draws them. A changed score or sentence
    // needs a new row, which _showRows() creates. Indexes count from 0 and the badge from 1, so
    // index 0 shows as 1.
    SegmentRow(const Segment& segment, std::optional<double> best, const AppTheme& theme, QWidget* parent)
        : ButtonBase(parent),
          _theme(theme),
          _number(QString::number(segment.segmentIndex + 1)),
          _listenOnly(isListenOnlySegment(segment.referenceText, segment.wordTimingsJson)),
          _title(_listenOnly ? QStringLiteral("Listen only") : sanitizeReferenceText(segment.referenceText)),
          _subtitle(segmentSubtitle(segment.startMs, segment.endMs, best)),
          _badge(scoreBadgeColors(best, theme.colors))
    {
        setObjectName(QStringLiteral("segmentRow"));
        // The sentence is painted by hand, so assistive tools are given it here.
        setAccessibleName(_title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(size::listRow);
    }

protected:
    // Paints the background first, then the badge, then the text block to its right.
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme& theme = _theme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(theme.colors.onSurface));
        p.drawRect(rect());

        const QRectF badge(space::l, (height() - size::badge) / 2.0, size::badge, size::badge);
        p.setBrush(_badge.background);
        p.drawEllipse(badge);
        p.setPen(_badge.foreground);
        p.setFont(theme.text.titleSmall);
        p.drawText(badge, Qt::AlignCenter, _number);

        const qreal left = badge.right() + space::l;
        // What is left after the badge and its gap, less a margin of the same size at the right
        // edge.
        const qreal width = this->width() - left - space::l;
        const QFont titleFont = theme.text.bodyLarge;
        const QFontMetricsF tm(titleFont);
        const QStringList lines = elidedLines(_title, titleFont, width, 2);
        const QFontMetricsF sm(theme.text.bodyMedium);
        // Centres the title lines and the subtitle as one block. In a row 72 high, with title
        // lines of 24 and a subtitle of 20, two lines start at 2 and a single line at 14.
        qreal y = (height() - lines.size() * tm.height() - sm.height()) / 2;
        p.setFont(titleFont);
        p.setPen(_listenOnly ? theme.colors.onSurfaceVariant : theme.colors.onSurface);
        for (const QString& line : lines) {
            p.drawText(QRectF(left, y, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += tm.height();
        }
        p.setFont(theme.text.bodyMedium);
        p.setPen(theme.colors.onSurfaceVariant);
        p.drawText(QRectF(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, _subtitle);
    }

private:
    const AppTheme& _theme;
    QString _number;
    // Must stay declared before _title: members are initialised in declaration order, and the
    // title depends on this flag.
    bool _listenOnly;
    QString _title;
    QString _subtitle;
    ScoreBadgeColors _badge;
};

} // namespace

SegmentList::SegmentList(PodcastRepository& repository, qint64 episodeId, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _repository(repository), _episodeId(episodeId), _theme(theme)
{
    setObjectName(QStringLiteral("segmentList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, space::xs, 0, space::l);
    layout->setSpacing(0);
    _empty = new QLabel(QStringLiteral("No segments yet. Tap Prepare shadow segments."), this);
    _empty->setObjectName(QStringLiteral("noSegmentsText"));
    _empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(_empty, 1);
    _rows = new QVBoxLayout;
    _rows->setSpacing(0);
    layout->addLayout(_rows);
    layout->addStretch(1);

    // The direct read and the watches are started side by side; whichever delivers first fills the
    // list.
    runDetached(reload(), QStringLiteral("Read segments"));
    _repository.watchSegmentsForEpisode(_episodeId, this, [this](const QList<Segment>& segments) {
        _liveSegments = segments;
        _showRows();
    });
    _repository.watchBestScoresForEpisode(_episodeId, this, [this](const BestScores& scores) {
        _bestScores = scores;
        _showRows();
    });
}

// Reads the segments once and redraws. A failed read is not caught here but passed to whoever
// awaits the task, and the rows then stay as they were.
QCoro::Task<void> SegmentList::reload()
{
    QPointer<SegmentList> self(this);
    PodcastRepository* repo = &_repository;
    const qint64 id = _episodeId;
    auto segments = co_await repo->getSegmentsForEpisode(id);
    if (!self)
        co_return;
    _segments = segments;
    _showRows();
}

// Rebuilds all rows on every call, so no row has to be updated in place.
void SegmentList::_showRows()
{
    clearLayout(_rows);
    // Once the watch has delivered, its list is used, even an empty one; the directly read list
    // serves until then.
    const QList<Segment>& segments = _liveSegments ? *_liveSegments : _segments;
    _empty->setVisible(segments.isEmpty());
    for (const Segment& segment : segments) {
        // Scores are looked up by segment id, not by position. A segment missing from the map has
        // no score yet, and its row shows times only.
        const auto found = _bestScores.constFind(segment.id);
        const std::optional<double> best = found == _bestScores.cend() ? std::nullopt : std::optional<double>(*found);
        auto* row = new SegmentRow(segment, best, _theme, this);
        // Copied for the lambda, which runs long after the loop variable is gone. This is the
        // index counted from 0, not the number on the badge.
        const qint64 index = segment.segmentIndex;
        connect(row, &QAbstractButton::clicked, this, [this, index] { emit segmentOpened(index); });
        _rows->addWidget(row);
    }
}

} // namespace kestrune
