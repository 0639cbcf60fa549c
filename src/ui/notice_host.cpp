/*
 * Shows one text at a time in a rounded bar near the bottom of a window. of() finds or makes the
 * window's host, showNotice() swaps the text, restarts the shared timer and places the bar, and
 * hideCurrent() ends the notice, called by the timer or by a user of the class. The queries go by
 * the widget's visibility, with no separate flag to keep in step.
 */
#include "ui/notice_host.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace kestrune {

namespace {
constexpr int maxNoticeWidth = 560;
constexpr int bottomMargin = 16;
} // namespace

NoticeHost* NoticeHost::of(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* existing = window->findChild<NoticeHost*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new NoticeHost(window);
}

NoticeHost::NoticeHost(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("notice"));
    const AppTheme& theme = AppTheme::light();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(space::l, 14, space::l, 14);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("noticeText"));
    _text->setWordWrap(true);
    _text->setFont(theme.text.bodyMedium);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette pal = _text->palette();
    pal.setColor(QPalette::WindowText, theme.colors.surfaceContainerLowest);
    _text->setPalette(pal);
    layout->addWidget(_text);

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer); // a 20 s notice must not leave a second early
    connect(_timer, &QTimer::timeout, this, &NoticeHost::hideCurrent);
    window->installEventFilter(this);
    // An explicit hide keeps the bar from appearing together with its window before there is a
    // notice.
    hide();
}

void NoticeHost::showNotice(const QString& text, int durationMs)
{
    _text->setText(text);
    // Starting a running timer again drops the old deadline, so a replacing notice gets its full
    // time. The replaced one gives no noticeHidden.
    _timer->start(qMax(0, durationMs));
    // Comes after the text is set, because the height depends on how that text wraps.
    _place();
    show();
    raise();
    emit noticeShown(text);
}

void NoticeHost::hideCurrent()
{
    _timer->stop();
    if (!isVisible())
        return;
    hide();
    emit noticeHidden();
}

bool NoticeHost::isShowing() const
{
    return isVisible();
}

QString NoticeHost::currentText() const
{
    return isVisible() ? _text->text() : QString();
}

int NoticeHost::currentDurationMs() const
{
    return isVisible() ? _timer->interval() : 0;
}

void NoticeHost::_place()
{
    QWidget* window = parentWidget();
    // A window 1000 wide gives a bar of 560 at x = 220; one 400 wide gives 400 - 32 = 368 at x =
    // 16.
    const int width = qMin(maxNoticeWidth, window->width() - 2 * bottomMargin);
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - bottomMargin, width, height);
}

bool NoticeHost::eventFilter(QObject* watched, QEvent* event)
{
    // The raise for a new child waits for the event loop, since ChildAdded can arrive before that
    // child is fully constructed.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize && isVisible())
            _place();
        // Overlays opened later must not cover a notice.
        if (event->type() == QEvent::ChildAdded && isVisible())
            QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::light().colors.inverseSurface);
    p.drawRoundedRect(QRectF(rect()), radius::s, radius::s);
}

} // namespace kestrune
