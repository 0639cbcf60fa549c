// The floor for the cold-start benchmark: a bare Qt Widgets window of the program's size,
// reporting its first frame the way the program does (KESTRUNE_FRAME_REPORT).
#include "app/frame_report.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(1100, 780);
    window.show();
    if (kestrune::FrameReport::requested())
        new kestrune::FrameReport(&window, [] { return QStringLiteral("bareWindow"); });
    return application.exec();
}
