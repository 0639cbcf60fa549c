/*
 * Runs a window-wide layer through one open-and-close cycle. open() lays out the panel and
 * animates _appearance towards 1; closeWith() completes the completer that result() waits on,
 * gives the focus back and animates towards 0 before the widget deletes itself. Scrim taps and
 * Escape reach closeWith() through dismiss(), which first asks for the dismiss value. The layer
 * also filters its window's events, so that it keeps covering the window after a resize.
 */
#include "ui/modal_overlay.h"

#include "core/theme/app_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace kestrune {

namespace {
constexpr int enterMs = 220;
constexpr int exitMs = 160;
constexpr qreal scrimOpacity = 0.32;
} // namespace

ModalOverlay::ModalOverlay(QWidget* host, bool dismissible) : QWidget(host->window()), _dismissible(dismissible)
{
    QWidget* window = host->window();
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    // Mouse events that the layer or its children leave unhandled stop here and do not reach the
    // window's own handlers.
    setAttribute(Qt::WA_NoMousePropagation);
    window->installEventFilter(this);
    // Read before open() moves the focus to the layer. The QPointer turns null if that widget is
    // deleted while the layer is up.
    _previousFocus = window->focusWidget();
    _animation = new QVariantAnimation(this);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _appearance = v.toReal();
        appearanceChanged();
        update();
    });
}

ModalOverlay::~ModalOverlay()
{
    // Nobody may be left waiting on a layer that is gone (its window closed).
    _completer.complete(std::nullopt);
}

QCoro::Task<std::optional<QVariant>> ModalOverlay::result()
{
    auto completer = _completer; // the layer may be gone when the value arrives
    auto value = co_await completer;
    co_return value;
}

void ModalOverlay::closeWith(std::optional<QVariant> value)
{
    // Only the first close counts: a second tap during the exit animation cannot change the value
    // or start another deletion.
    if (_closing)
        return;
    _closing = true;
    _completer.complete(std::move(value));
    emit closed();
    if (_previousFocus)
        _previousFocus->setFocus();
    _animateTo(0, [this] {
        hide();
        deleteLater();
    });
}

void ModalOverlay::dismiss()
{
    closeWith(_dismissValue ? _dismissValue() : std::nullopt);
}

ModalOverlay* ModalOverlay::containing(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* overlay = qobject_cast<ModalOverlay*>(w))
            return overlay;
    }
    return nullptr;
}

void ModalOverlay::open()
{
    layoutPanel();
    show();
    raise();
    setFocus();
    _animateTo(1, {});
}

void ModalOverlay::_animateTo(qreal target, std::function<void()> done)
{
    _animation->stop();
    // Drops the handler of an earlier run, so that it cannot fire at the end of this one.
    disconnect(_animation, &QVariantAnimation::finished, this, nullptr);
    _animation->setDuration(target > _appearance ? enterMs : exitMs);
    // Starting from the current value lets a close during the entry, say at 0.4, fade from 0.4
    // instead of jumping to 1 first.
    _animation->setStartValue(_appearance);
    _animation->setEndValue(target);
    if (done)
        connect(_animation, &QVariantAnimation::finished, this, std::move(done));
    _animation->start();
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::withAlpha(AppTheme::light().colors.scrim, scrimOpacity * _appearance));
}

void ModalOverlay::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (_dismissible && !panelRect().contains(e->position().toPoint()))
        dismiss();
}

void ModalOverlay::keyPressEvent(QKeyEvent* e)
{
    // Escape is accepted even when the layer may not be dismissed, so the key goes no further.
    if (e->key() == Qt::Key_Escape) {
        if (_dismissible)
            dismiss();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Tab cycles among the layer's own controls and never reaches the page underneath.
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    }
    if (chain.isEmpty()) {
        setFocus();
        return true;
    }
    const qsizetype at = chain.indexOf(focusWidget());
    const qsizetype n = chain.size();
    // With three controls, Tab on the last gives (2 + 1) % 3 = 0 and Shift+Tab on the first gives
    // (0 + 2) % 3 = 2. Adding n - 1 instead of subtracting 1 keeps the index from going negative.
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrune
