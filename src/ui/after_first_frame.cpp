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
class ExposureWatch final : public QObject {
public:
    ExposureWatch(QWindow* window, QWidget* widget, std::function<void()> work)
        : QObject(window), _window(window), _widget(widget), _work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(notExposedLimitMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            fire();
        return false;
    }

private:
    void fire()
    {
        if (!_work)
            return;
        _window->removeEventFilter(this);
        if (QWidget* widget = _widget.data()) {
            QTimer::singleShot(0, widget, [widget, work = std::move(_work)]() mutable {
                QTimer::singleShot(0, widget, std::move(work));
            });
        }
        _work = nullptr;
        deleteLater();
    }

    QWindow* _window;
    QPointer<QWidget> _widget;
    std::function<void()> _work;
};

} // namespace

void afterFirstFrame(QWidget* widget, std::function<void()> work)
{
    QWindow* window = widget->window()->windowHandle();
    if (!window || window->isExposed()) {
        QTimer::singleShot(0, widget, std::move(work));
        return;
    }
    new ExposureWatch(window, widget, std::move(work));
}

} // namespace kestrune
