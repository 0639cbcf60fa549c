#include "features/episode/episode_detail_screen.h"

#include "features/screen_services.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/score_bands.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "core/util/reference_text_sanitize.h"
#include "data/api/backend_client.h"
#include "data/repositories/podcast_repository.h"
#include "ui/button_base.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"
#include "ui/text_elide.h"
#include "ui/scroll_area.h"
#include "ui/top_app_bar.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

ScoreBadgeColors _scoreBadgeColors(std::optional<double> bestScore)
{
    if (!bestScore) {
        const ColorScheme& c = AppTheme::light().colors;
        return {c.primaryContainer, c.onPrimaryContainer};
    }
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

QString prepareStatusText(qint64 elapsedSeconds)
{
    return QStringLiteral("Fetching YouTube captions… %1m %2s").arg(elapsedSeconds / 60).arg(elapsedSeconds % 60);
}

namespace {

const QString fetchingCaptions = QStringLiteral("Fetching YouTube captions…");

// A coloured band with one line of text above the page.
QWidget* band(const QString& objectName, const QString& text, const QColor& fill, const QColor& ink)
{
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, fill);
    box->setPalette(pal);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 10, 16, 10);
    QFont font;
    font.setPixelSize(13);
    auto* label = themedLabel(text, font, ink, box);
    label->setObjectName(QStringLiteral("bannerText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return box;
}

// A segment: its numbered badge, its sentence on up to two lines and its times and score.
class SegmentRow : public ButtonBase {
public:
    SegmentRow(const Segment& segment, std::optional<double> best, QWidget* parent)
        : ButtonBase(parent),
          _number(QString::number(segment.segmentIndex + 1)),
          _listenOnly(isListenOnlySegment(segment.referenceText, segment.wordTimingsJson)),
          _title(_listenOnly ? QStringLiteral("Listen only") : sanitizeReferenceText(segment.referenceText)),
          _subtitle(segmentSubtitle(segment.startMs, segment.endMs, best)),
          _badge(_scoreBadgeColors(best))
    {
        setObjectName(QStringLiteral("segmentRow"));
        setAccessibleName(_title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(76);
    }

    QString subtitle() const { return _subtitle; }
    QColor badgeColor() const { return _badge.background; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme& theme = AppTheme::light();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(theme.colors.onSurface));
        p.drawRect(rect());

        const QRectF badge(16, (height() - 40) / 2.0, 40, 40);
        p.setBrush(_badge.background);
        p.drawEllipse(badge);
        p.setPen(_badge.foreground);
        p.setFont(theme.text.titleSmall);
        p.drawText(badge, Qt::AlignCenter, _number);

        const qreal left = badge.right() + 16;
        const qreal width = this->width() - left - 16;
        const QFont titleFont = theme.text.bodyLarge;
        const QFontMetricsF tm(titleFont);
        const QStringList lines = elidedLines(_title, titleFont, width, 2);
        const QFontMetricsF sm(theme.text.bodyMedium);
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
    QString _number;
    bool _listenOnly;
    QString _title;
    QString _subtitle;
    ScoreBadgeColors _badge;
};

} // namespace

EpisodeDetailScreen::EpisodeDetailScreen(ScreenServices& services, qint64 episodeId, QWidget* parent)
    : QWidget(parent), _services(services), _episodeId(episodeId)
{
    setObjectName(QStringLiteral("episodeDetailScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Episode"), this);
    bar->setBackAction([this] { _services.router().go(QStringLiteral("/")); });
    auto* summary = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Summary"), bar);
    summary->setObjectName(QStringLiteral("summaryButton"));
    connect(summary, &QAbstractButton::clicked, this,
            [this] { _services.router().go(QStringLiteral("/episode/%1/summary").arg(_episodeId)); });
    bar->addTrailingWidget(summary);
    layout->addWidget(bar);

    auto* stack = new QWidget(this);
    _states = new QStackedLayout(stack);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new CircularSpinner(40, loading);
    spinner->setObjectName(QStringLiteral("episodeLoading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    _states->addWidget(loading);
    auto* missing = new QLabel(QStringLiteral("Episode not found"));
    missing->setObjectName(QStringLiteral("episodeNotFound"));
    missing->setAlignment(Qt::AlignCenter);
    _states->addWidget(missing);
    layout->addWidget(stack, 1);

    runDetached(_readEpisode(), QStringLiteral("Read episode"));
    runDetached(_reloadSegments(), QStringLiteral("Read segments"));
    _services.repository().watchSegmentsForEpisode(_episodeId, this, [this](const QList<Segment>& segments) {
        _liveSegments = segments;
        refreshSegments();
    });
    _services.repository().watchBestScoresForEpisode(_episodeId, this, [this](const BestScores& scores) {
        _bestScores = scores;
        refreshSegments();
    });
}

EpisodeDetailScreen::~EpisodeDetailScreen()
{
    _stopTicker();
}

void EpisodeDetailScreen::showEvent(QShowEvent*)
{
    if (_firstShown)
        return;
    _firstShown = true;
    QTimer::singleShot(0, this, [this] { runDetached(_loadReadiness(), QStringLiteral("Backend readiness")); });
}

QCoro::Task<void> EpisodeDetailScreen::_readEpisode()
{
    QPointer<EpisodeDetailScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    std::optional<Episode> episode;
    try {
        episode = co_await repo->getEpisode(_episodeId);
    } catch (...) {
        logFailure(QStringLiteral("Read episode"), std::current_exception());
    }
    if (!self)
        co_return;
    if (!episode) {
        _states->setCurrentIndex(1);
        co_return;
    }
    buildBody(*episode);
}

QCoro::Task<void> EpisodeDetailScreen::_reloadSegments()
{
    QPointer<EpisodeDetailScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const qint64 id = _episodeId;
    auto segments = co_await repo->getSegmentsForEpisode(id);
    if (!self)
        co_return;
    _segments = segments;
    refreshSegments();
}

QCoro::Task<void> EpisodeDetailScreen::_loadReadiness()
{
    QPointer<EpisodeDetailScreen> self(this);
    BackendClient* client = &_services.backendClient();
    std::optional<BackendReadiness> readiness;
    std::exception_ptr failure;
    try {
        readiness = co_await client->fetchReadiness();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (readiness) {
        _readiness = readiness;
        _readinessError = nullptr;
        _backendReachable = false;
        refreshBanner();
        refreshPrepare();
        co_return;
    }
    bool reachable = false;
    try {
        co_await client->ensureReachable();
        reachable = true;
    } catch (...) {
    }
    if (!self)
        co_return;
    _backendReachable = reachable;
    _readinessError = failure;
    refreshBanner();
    refreshPrepare();
}

bool EpisodeDetailScreen::canPrepare() const
{
    return (_readiness.has_value() || _backendReachable) && !_preparing;
}

QCoro::Task<void> EpisodeDetailScreen::_prepareSegments()
{
    QPointer<EpisodeDetailScreen> self(this);
    _stopTicker();
    _prepareStartedAt = _services.platform().clock->nowUtc();
    _preparing = true;
    _prepareStatus = fetchingCaptions;
    _prepareTicker = new QTimer(this);
    _prepareTicker->setInterval(1000);
    connect(_prepareTicker, &QTimer::timeout, this, &EpisodeDetailScreen::_tickPrepareStatus);
    _prepareTicker->start();
    refreshPrepare();

    PodcastRepository* repo = &_services.repository();
    const qint64 id = _episodeId;
    std::optional<PrepareSegmentsResult> result;
    std::exception_ptr failure;
    try {
        result = co_await repo->prepareSegments(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && result) {
        try {
            co_await _reloadSegments();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            result.reset();
    }
    if (!self)
        co_return;
    if (result) {
        NoticeHost::of(this)->showNotice(
            QStringLiteral("%1 %2 from YouTube captions — start shadowing below.")
                .arg(result->segmentCount)
                .arg(result->segmentCount == 1 ? QStringLiteral("segment") : QStringLiteral("segments")),
            NoticeHost::defaultDurationMs);
    } else {
        NoticeHost::of(this)->showNotice(QStringLiteral("Prepare failed: ") + describeHttpError(failure), prepareFailedNoticeMs);
    }
    _stopTicker();
    _preparing = false;
    _prepareStatus.clear();
    _prepareStartedAt.reset();
    refreshPrepare();
}

void EpisodeDetailScreen::_tickPrepareStatus()
{
    if (!_preparing || !_prepareStartedAt)
        return;
    const qint64 elapsed = _prepareStartedAt->secsTo(_services.platform().clock->nowUtc());
    _prepareStatus = prepareStatusText(qMax<qint64>(0, elapsed));
    refreshPrepare();
}

void EpisodeDetailScreen::_stopTicker()
{
    if (_prepareTicker) {
        _prepareTicker->stop();
        _prepareTicker->deleteLater();
        _prepareTicker = nullptr;
    }
}

void EpisodeDetailScreen::buildBody(const Episode& episode)
{
    const AppTheme& theme = AppTheme::light();
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    _bannerHost = new QWidget(body);
    _bannerLayout = new QVBoxLayout(_bannerHost);
    _bannerLayout->setContentsMargins(0, 0, 0, 0);
    v->addWidget(_bannerHost);

    auto* head = new QWidget(body);
    auto* h = new QVBoxLayout(head);
    h->setContentsMargins(16, 16, 16, 12);
    h->setSpacing(12);
    auto* title = themedLabel(episode.title, theme.text.headlineSmall, theme.colors.onSurface, head);
    title->setObjectName(QStringLiteral("episodeTitle"));
    h->addWidget(title);
    _prepareButton = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Prepare shadow segments"), head);
    _prepareButton->setObjectName(QStringLiteral("prepareButton"));
    _prepareButton->setIconName(QStringLiteral("auto_awesome"));
    connect(_prepareButton, &QAbstractButton::clicked, this, [this] {
        if (canPrepare())
            runDetached(_prepareSegments(), QStringLiteral("Prepare segments"));
    });
    h->addWidget(_prepareButton, 0, Qt::AlignLeft);
    _statusLine = themedLabel(QString(), theme.text.bodySmall, theme.colors.primary, head);
    _statusLine->setObjectName(QStringLiteral("prepareStatus"));
    h->addWidget(_statusLine);
    h->addWidget(themedLabel(QStringLiteral("Built to respect creators: practice streams from YouTube, so their video gets the "
                                         "views — not a copy. Segments come from YouTube captions (turn on CC while practicing)."),
                          theme.text.bodySmall, theme.colors.onSurfaceVariant, head));
    v->addWidget(head);

    auto* divider = new QWidget(body);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, theme.colors.outlineVariant);
    divider->setPalette(dividerPalette);
    v->addWidget(divider);

    auto* scroll = themedScrollArea(body);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _segmentList = new QWidget;
    _segmentList->setObjectName(QStringLiteral("segmentList"));
    auto* listLayout = new QVBoxLayout(_segmentList);
    listLayout->setContentsMargins(0, 4, 0, 16);
    listLayout->setSpacing(0);
    _noSegments = new QLabel(QStringLiteral("No segments yet. Tap Prepare shadow segments."), _segmentList);
    _noSegments->setObjectName(QStringLiteral("noSegmentsText"));
    _noSegments->setAlignment(Qt::AlignCenter);
    listLayout->addWidget(_noSegments, 1);
    _segmentRows = new QVBoxLayout;
    _segmentRows->setSpacing(0);
    listLayout->addLayout(_segmentRows);
    listLayout->addStretch(1);
    scroll->setWidget(_segmentList);
    v->addWidget(scroll, 1);

    _states->addWidget(body);
    _states->setCurrentWidget(body);
    refreshBanner();
    refreshPrepare();
    refreshSegments();
}

void EpisodeDetailScreen::refreshBanner()
{
    if (!_bannerLayout)
        return;
    while (QLayoutItem* item = _bannerLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* banner = nullptr;
    if (!_readiness && !_readinessError) {
        auto* bar = new LinearProgressBar;
        bar->setObjectName(QStringLiteral("readinessProgress"));
        banner = bar;
    } else if (_readinessError) {
        const QString text = _backendReachable
            ? QStringLiteral("Backend is running. Azure is only needed when you score a recording.")
            : QStringLiteral("Could not reach backend (") + textForm(_readinessError) + QStringLiteral(").");
        banner = band(QStringLiteral("backendBanner"), text, QColor::fromRgba(0xFFFFE0B2), AppTheme::light().colors.onSurface);
    } else if (!_readiness->azureSpeechReachable) {
        banner = band(QStringLiteral("azureBanner"),
                      QStringLiteral("Azure Speech is required for scoring recordings. Set AZURE_SPEECH_KEY in server/.env "
                                     "before you tap Finish & score."),
                      QColor::fromRgba(0xFFFFECB3), QColor::fromRgba(0xFF4E342E));
    }
    if (banner)
        _bannerLayout->addWidget(banner);
}

void EpisodeDetailScreen::refreshPrepare()
{
    if (!_prepareButton)
        return;
    _prepareButton->setText(_preparing ? QStringLiteral("Preparing…") : QStringLiteral("Prepare shadow segments"));
    _prepareButton->setIconSpinner(_preparing);
    _prepareButton->setEnabled(canPrepare());
    _statusLine->setText(_prepareStatus);
    _statusLine->setVisible(_preparing);
}

void EpisodeDetailScreen::refreshSegments()
{
    if (!_segmentRows)
        return;
    while (QLayoutItem* item = _segmentRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<Segment>& segments = _liveSegments ? *_liveSegments : _segments;
    _noSegments->setVisible(segments.isEmpty());
    for (const Segment& segment : segments) {
        const auto found = _bestScores.constFind(segment.id);
        const std::optional<double> best = found == _bestScores.cend() ? std::nullopt : std::optional<double>(*found);
        auto* row = new SegmentRow(segment, best, _segmentList);
        const qint64 index = segment.segmentIndex;
        connect(row, &QAbstractButton::clicked, this, [this, index] {
            runDetached(_services.openSegment(QPointer<QWidget>(this), _episodeId, index),
                        QStringLiteral("Open segment"));
        });
        _segmentRows->addWidget(row);
    }
}

} // namespace kestrune
