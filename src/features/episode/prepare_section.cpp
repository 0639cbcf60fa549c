/*
 * Draws the head of an episode and counts the time while its segments are being prepared. The
 * owner drives it through setAvailable() and setPreparing(), and _refresh() derives the button and
 * the status line from the resulting state. _startedAt doubles as the preparing flag: set means
 * preparing, empty means idle. While it is set, a timer updates the status text.
 */
#include "features/episode/prepare_section.h"

#include "core/platform/clock.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/buttons.h"
#include "ui/labels.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {
const QString fetchingCaptions = QStringLiteral("Fetching YouTube captions…");
const QString prepareLabel = QStringLiteral("Prepare shadow segments");
} // namespace

// Minutes are not split into hours: 3725 seconds give 62m 5s.
QString prepareStatusText(qint64 elapsedSeconds)
{
    return QStringLiteral("Fetching YouTube captions… %1m %2s").arg(elapsedSeconds / 60).arg(elapsedSeconds % 60);
}

PrepareSection::PrepareSection(const QString& title, std::shared_ptr<Clock> clock, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _clock(std::move(clock)), _ticker(new QTimer(this))
{
    setObjectName(QStringLiteral("prepareSection"));
    auto* h = new QVBoxLayout(this);
    h->setContentsMargins(space::l, space::l, space::l, space::m);
    h->setSpacing(space::m);
    auto* titleLabel = themedLabel(title, theme.text.headlineSmall, theme.colors.onSurface, this);
    titleLabel->setObjectName(QStringLiteral("episodeTitle"));
    h->addWidget(titleLabel);
    _button = new MaterialButton(MaterialButton::Kind::Filled, prepareLabel, this);
    _button->setObjectName(QStringLiteral("prepareButton"));
    _button->setIconName(QStringLiteral("auto_awesome"));
    // The same condition by which _refresh() enables the button. The click changes no state here;
    // that waits for the owner to call setPreparing(true).
    connect(_button, &QAbstractButton::clicked, this, [this] {
        if (_available && !isPreparing())
            emit prepareRequested();
    });
    h->addWidget(_button, 0, Qt::AlignLeft);
    _statusLine = themedLabel(QString(), theme.text.bodySmall, theme.colors.primary, this);
    _statusLine->setObjectName(QStringLiteral("prepareStatus"));
    h->addWidget(_statusLine);
    h->addWidget(themedLabel(QStringLiteral("Built to respect creators: practice streams from YouTube, so their video gets the "
                                            "views — not a copy. Segments come from YouTube captions (turn on CC while practicing)."),
                             theme.text.bodySmall, theme.colors.onSurfaceVariant, this));

    _ticker->setInterval(1000);
    connect(_ticker, &QTimer::timeout, this, &PrepareSection::_tick);
    // Applies the initial state: not available yet, so the button starts disabled, and the status
    // line is hidden.
    _refresh();
}

PrepareSection::~PrepareSection()
{
    // The timer is a child and is deleted only by the base destructor, after _clock and _status
    // are gone, so it is stopped while they still exist.
    _ticker->stop();
}

void PrepareSection::setAvailable(bool available)
{
    _available = available;
    _refresh();
}

// Calling it with true during a run starts the count again from now. The state is changed before
// _refresh(), which reads it through isPreparing().
void PrepareSection::setPreparing(bool preparing)
{
    if (preparing) {
        _startedAt = _clock->nowUtc();
        // Stands without a time until the first tick, one second later.
        _status = fetchingCaptions;
        _ticker->start();
    } else {
        _ticker->stop();
        _startedAt.reset();
        _status.clear();
    }
    _refresh();
}

void PrepareSection::_tick()
{
    if (!_startedAt)
        return;
    // Measured from the start time instead of counting ticks, so late or missed ticks do not make
    // the display fall behind. If the clock is set back, the negative difference is shown as 0m
    // 0s.
    const qint64 elapsed = _startedAt->secsTo(_clock->nowUtc());
    _status = prepareStatusText(qMax<qint64>(0, elapsed));
    _refresh();
}

void PrepareSection::_refresh()
{
    const bool preparing = isPreparing();
    _button->setText(preparing ? QStringLiteral("Preparing…") : prepareLabel);
    _button->setIconSpinner(preparing);
    _button->setEnabled(_available && !preparing);
    _statusLine->setText(_status);
    _statusLine->setVisible(preparing);
}

} // namespace kestrune
