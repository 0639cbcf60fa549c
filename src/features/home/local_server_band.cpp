#include "features/home/local_server_band.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/local_server_status.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/progress_indicators.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrune {

LocalServerBand::LocalServerBand(LocalServerStatus& status, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _status(status), _theme(theme)
{
    setObjectName(QStringLiteral("localServerBand"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::l, space::xs, space::s, space::xs);
    row->setSpacing(space::m);
    _spinner = new CircularSpinner(size::smallSpinner, this);
    row->addWidget(_spinner);
    _text = themedLabel(QString(), theme.text.bodyMedium, theme.colors.onSurface, this);
    _text->setObjectName(QStringLiteral("localServerText"));
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addWidget(_text);
    _details = themedLabel(QString(), theme.text.bodySmall, theme.colors.onErrorContainer, this);
    _details->setObjectName(QStringLiteral("localServerDetails"));
    _details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _details->setWordWrap(true);
    _details->hide();
    lines->addWidget(_details);
    row->addLayout(lines, 1);
    _retry = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Try again"), this);
    _retry->setObjectName(QStringLiteral("localServerRetry"));
    connect(_retry, &QAbstractButton::clicked, this, [this] { _status.retry(); });
    row->addWidget(_retry);
    setMinimumHeight(size::button + 2 * space::xs);
    connect(&_status, &LocalServerStatus::changed, this, &LocalServerBand::_follow);
    _follow();
}

void LocalServerBand::_follow()
{
    using State = LocalServerStatus::State;
    const State state = _status.state();
    _failed = state == State::Failed;
    const bool starting = state == State::Starting;
    // Hidden, the band keeps no text: a selectable label builds a text document for it, which
    // the home screen's first frame would wait for.
    if (!starting && !_failed) {
        hide();
        return;
    }
    _spinner->setVisible(starting);
    _retry->setVisible(_failed);
    _text->setText(_failed ? _status.problem() : QStringLiteral("Starting the local server…"));
    const QString details = _failed ? _status.details() : QString();
    _details->setText(details);
    _details->setVisible(!details.isEmpty());
    const ColorScheme& c = _theme.colors;
    QPalette pal = _text->palette();
    pal.setColor(QPalette::WindowText, _failed ? c.onErrorContainer : c.onSurface);
    _text->setPalette(pal);
    show();
    update();
}

void LocalServerBand::paintEvent(QPaintEvent*)
{
    // A failure sits on the error container; starting is only news, on a neutral tone.
    const ColorScheme& c = _theme.colors;
    QPainter p(this);
    p.fillRect(rect(), _failed ? c.errorContainer : c.surfaceContainerHigh);
}

} // namespace kestrune
