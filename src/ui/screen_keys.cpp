#include "ui/screen_keys.h"

#include "ui/modal_overlay.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kestrune {

namespace {

bool isActivationKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

} // namespace

ScreenKeys::ScreenKeys(QWidget* screen, QList<int> keys, std::function<bool(int key)> handler)
    : QObject(screen), _screen(screen), _keys(std::move(keys)), _handler(std::move(handler))
{
    // Takes the keyboard when nothing inside it has it, so the keys work at once.
    if (screen->focusPolicy() == Qt::NoFocus)
        screen->setFocusPolicy(Qt::ClickFocus);
    // Application-wide: a key goes first to the focused child, which may be a web view that
    // would eat it. The screen's own show comes through here too.
    qApp->installEventFilter(this);
}

ScreenKeys::~ScreenKeys()
{
    qApp->removeEventFilter(this);
}

bool ScreenKeys::isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

void ScreenKeys::_takeFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (ModalOverlay::containing(focus))
        return;
    if (!focus || (focus != _screen && !_screen->isAncestorOf(focus)))
        _screen->setFocus(Qt::OtherFocusReason);
}

bool ScreenKeys::wouldHandle(const QKeyEvent& key, QWidget* focus) const
{
    if (!_screen || !_screen->isVisible())
        return false;
    if (focus && (ModalOverlay::containing(focus) || isTextInput(focus)))
        return false;
    if (focus && focus != _screen && !_screen->isAncestorOf(focus))
        return false;
    // Shift is part of "?" itself; with any other key it makes another shortcut.
    const Qt::KeyboardModifiers allowed =
        key.key() == Qt::Key_Question ? Qt::KeypadModifier | Qt::ShiftModifier : Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (key.modifiers() & ~allowed)
        return false;
    if (qobject_cast<QAbstractButton*>(focus) && isActivationKey(key.key()))
        return false;
    return _keys.contains(key.key());
}

bool ScreenKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _screen && event->type() == QEvent::Show) {
        _takeFocus();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !_screen)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Only the first delivery counts: a key a child passed on comes back here for its parents.
    if (focus ? target != focus : target != _screen->window())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!wouldHandle(*key, focus))
        return false;
    if (key->isAutoRepeat())
        return true;
    return _handler(key->key());
}

} // namespace kestrune
