#pragma once

#include "core/util/async.h"

#include <QCoroTask>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace kestrune {

// A modal layer over the whole window: it dims the page with the scrim, takes the keyboard, and
// closes once with a value (or with nothing). Sheets and dialogs build on it; callers
// co_await result(). The layer deletes itself after closing.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    // dismissible: a tap on the scrim or Escape closes with nothing.
    ModalOverlay(QWidget* host, bool dismissible);
    ~ModalOverlay() override;

    // Completes with the value the layer closed with; nothing when dismissed.
    QCoro::Task<std::optional<QVariant>> result();

    void closeWith(std::optional<QVariant> value);
    bool isClosing() const { return _closing; }
    // A tap on the scrim, Escape or a drag down close with what this gives (nothing by default):
    // a layer whose content holds something of the learner's keeps it however it is closed.
    void setDismissValue(std::function<std::optional<QVariant>()> dismissValue) { _dismissValue = std::move(dismissValue); }
    // Closes as the learner's dismissal does.
    void dismiss();

    // The layer a widget sits in, or null.
    static ModalOverlay* containing(QWidget* widget);

signals:
    void closed();

protected:
    // The area that is not scrim: taps there never dismiss.
    virtual QRect panelRect() const = 0;
    // Lays the panel out for the current size.
    virtual void layoutPanel() = 0;
    // 0 hidden .. 1 shown; subclasses move their panel with it.
    qreal appearance() const { return _appearance; }
    virtual void appearanceChanged() {}

    // Shows the layer with its entry animation; subclasses call it at the end of their constructor.
    void open();

    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _animateTo(qreal target, std::function<void()> done);

    bool _dismissible;
    bool _closing = false;
    std::function<std::optional<QVariant>()> _dismissValue;
    qreal _appearance = 0;
    Completer<std::optional<QVariant>> _completer;
    QVariantAnimation* _animation;
    QPointer<QWidget> _previousFocus;
};

} // namespace kestrune
