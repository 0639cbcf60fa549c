#include "app/frame_report.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace kestrune {

bool FrameReport::requested()
{
    return !qEnvironmentVariableIsEmpty(variable);
}

FrameReport::FrameReport(QWidget* window, std::function<QString()> describe, std::function<void(FrameReport&)> afterFirst)
    : QObject(window), _window(window), _describe(std::move(describe)), _afterFirst(std::move(afterFirst))
{
    // Paint events reach each widget of the window; the whole pass, flush included, runs
    // inside one event, so a call queued from the first paint runs once the frame is out.
    qApp->installEventFilter(this);
}

FrameReport::~FrameReport()
{
    qApp->removeEventFilter(this);
}

bool FrameReport::eventFilter(QObject* watched, QEvent* event)
{
    if (_armed && !_queued && event->type() == QEvent::Paint && watched->isWidgetType() && _window
        && static_cast<QWidget*>(watched)->window() == _window) {
        _queued = true;
        QTimer::singleShot(0, this, [this] { _report(); });
    }
    return false;
}

void FrameReport::_report()
{
    _queued = false;
    _armed = false;
    ++_frames;
    const QString page = _describe ? _describe() : QString();
    std::printf("frame %d %s\n", _frames, qPrintable(page));
    std::fflush(stdout);
    if (_frames == 1 && _afterFirst)
        _afterFirst(*this);
}

} // namespace kestrune
