#include "ui/after_first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrune {

namespace {

// Waits for the window's exposure. The window paints its first frame while it handles that
// event; the work is queued twice, so it also comes after what that frame queued itself.
class ExposureWatch final : public QObject {
public:
    ExposureWatch(QWindow* window, QWidget* widget, std::function<void()> work)
        : QObject(window), _widget(widget), _work(std::move(work))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            if (QWidget* widget = _widget.data()) {
                QTimer::singleShot(0, widget, [widget, work = std::move(_work)]() mutable {
                    QTimer::singleShot(0, widget, std::move(work));
                });
            }
            deleteLater();
        }
        return false;
    }

private:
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
