#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace kestrune {

// For benchmarks only. When the environment variable KESTRUNE_FRAME_REPORT is set, the
// program writes "frame <n> <page>" on its standard output once the main window has painted
// its n-th frame after a show or a change of page (<page> names the page shown), so a
// benchmark can time the start and know when a screen is up. Unset, nothing is installed and
// start-up does no more than read the variable.
class FrameReport final : public QObject {
public:
    static constexpr const char* variable = "KESTRUNE_FRAME_REPORT";
    static bool requested();

    // Watches window's paints; describe names what the window shows. afterFirst runs once,
    // after the first frame was reported (a benchmark's next step, e.g. opening a screen).
    FrameReport(QWidget* window, std::function<QString()> describe, std::function<void(FrameReport&)> afterFirst = {});
    ~FrameReport() override;

    // The next frame is reported too (after a change of page).
    void expectFrame() { _armed = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _report();

    QPointer<QWidget> _window;
    std::function<QString()> _describe;
    std::function<void(FrameReport&)> _afterFirst;
    bool _armed = true;
    bool _queued = false;
    int _frames = 0;
};

} // namespace kestrune
