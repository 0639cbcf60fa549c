#include "ui/after_first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrune {

namespace {

// A window that stays hidden (a start minimised) gets the work after this long all the same.
constexpr int notExposedLimitMs = 2000;

// Waits for the window's exposure. The window paints its first frame while it handles that
// event; the work is queued twice, so it also comes after what that frame queued itself.
// A window not yet shown has no platform window to watch: its show event brings one.
class ExposureWatch final : public QObject {
public:
    ExposureWatch(QWidget* topLevel, QWidget* widget, std::function<void()> work)
        : QObject(topLevel), _topLevel(topLevel), _widget(widget), _work(std::move(work))
    {
        if (QWindow* window = topLevel->windowHandle())
            _watch(window);
        else
            topLevel->installEventFilter(this);
        QTimer::singleShot(notExposedLimitMs, this, [this] { _fire(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _topLevel && event->type() == QEvent::Show) {
            _topLevel->removeEventFilter(this);
            if (QWindow* window = _topLevel->windowHandle())
                _watch(window);
        } else if (watched == _window && event->type() == QEvent::Expose && _window->isExposed()) {
            _fire();
        }
        return false;
    }

private:
    void _watch(QWindow* window)
    {
        _window = window;
        window->installEventFilter(this);
    }

    void _fire()
    {
        if (!_work)
            return;
        _topLevel->removeEventFilter(this);
        if (_window)
            _window->removeEventFilter(this);
        if (QWidget* widget = _widget.data()) {
            QTimer::singleShot(0, widget, [widget, work = std::move(_work)]() mutable {
                QTimer::singleShot(0, widget, std::move(work));
            });
        }
        _work = nullptr;
        deleteLater();
    }

    QWidget* _topLevel;
    QPointer<QWindow> _window;
    QPointer<QWidget> _widget;
    std::function<void()> _work;
};

} // namespace

void afterFirstFrame(QWidget* widget, std::function<void()> work)
{
    QWidget* topLevel = widget->window();
    if (QWindow* window = topLevel->windowHandle(); window && window->isExposed()) {
        QTimer::singleShot(0, widget, std::move(work));
        return;
    }
    new ExposureWatch(topLevel, widget, std::move(work));
}

} // namespace kestrune
