// Every screen in the smallest window the program supports and in a large one: no text cut
// off, nothing outside the window that does not scroll, no two parts of a layout on top of
// each other. Writes a screenshot of each when KESTRUNE_SCREENSHOTS names a folder.
#include "app/app_container.h"
#include "features/routes.h"
#include "support/test_program.h"
#include "support/test_support.h"
#include "ui/button_base.h"
#include "ui/router/router.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QTest>

using namespace kestrune;

namespace {

// The walk starts at the parent, so a widget that is itself a scroll area does not count as inside
// one, and it stops before root, whose own type has no effect.
bool insideScrollArea(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w))
            return true;
    }
    return false;
}

// Gives the widget's rectangle in root's coordinates, so it can be compared with root->rect().
// mapTo needs root to be an ancestor of the widget, which holds for whatever findChildren returns.
QRect inWindow(const QWidget* widget, const QWidget* root)
{
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

// Names a widget in a failure message: the object name, or the class name when that is empty. A
// label also gets the first 40 characters of its text, which tells apart labels without a name.
QString describe(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                        : widget->objectName();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return name + QStringLiteral(" \"") + label->text().left(40) + QLatin1Char('"');
    return name;
}

// What looks wrong in the window as it is drawn now.
QStringList layoutProblems(QWidget* root)
{
    QStringList problems;
    const QRect window = root->rect();
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // isVisible is also false when an ancestor is hidden, so pages that are not showing are
        // passed over.
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty() && label->pixmap().isNull()) {
            // One pixel of shortfall is tolerated: a wrapped label that needs 40 pixels of height
            // passes at 39 and is reported at 38. A label on a single line is measured by width
            // instead, and is let through if its text already contains an ellipsis (U+2026).
            const bool cut = label->wordWrap() ? label->height() + 1 < label->heightForWidth(label->width())
                                               : label->width() + 1 < label->minimumSizeHint().width()
                                                     && !label->text().contains(QChar(0x2026));
            if (cut)
                problems << QStringLiteral("cut text: %1 (%2×%3)").arg(describe(label)).arg(label->width()).arg(label->height());
        }
        // The whole rectangle must fit: in a window 800 wide, a label at x 790 and 20 wide is
        // reported. Content of a scroll area is exempt because it can be scrolled into view.
        if ((qobject_cast<QLabel*>(widget) || qobject_cast<ButtonBase*>(widget)) && !insideScrollArea(widget, root)
            && !window.contains(inWindow(widget, root)))
            problems << QStringLiteral("outside the window: %1 at %2,%3")
                            .arg(describe(widget))
                            .arg(inWindow(widget, root).x())
                            .arg(inWindow(widget, root).y());
        if (QLayout* layout = widget->layout()) {
            QList<QWidget*> placed;
            for (int i = 0; i < layout->count(); ++i) {
                // widget() is null for spacers and nested layouts, so only widgets placed directly
                // in this layout are compared.
                QWidget* child = layout->itemAt(i)->widget();
                if (child && child->isVisible() && !child->geometry().isEmpty())
                    placed << child;
            }
            // Starting j at i + 1 tests each pair once. The geometries share the parent's
            // coordinates, and neighbours that merely touch do not intersect.
            for (int i = 0; i < placed.size(); ++i)
                for (int j = i + 1; j < placed.size(); ++j)
                    if (placed[i]->geometry().intersects(placed[j]->geometry()))
                        problems << QStringLiteral("overlap: %1 and %2").arg(describe(placed[i]), describe(placed[j]));
        }
    }
    return problems;
}

} // namespace

// Qt Test finds the private slots by name and runs everyScreenFits once for each row that
// everyScreenFits_data adds.
class TestWindowSizes : public QObject {
    Q_OBJECT
private slots:
    void everyScreenFits_data();
    void everyScreenFits();
};

void TestWindowSizes::everyScreenFits_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    const QSize large = QSize(1280, 1000);
    // Seven screens in two sizes make 14 rows, named like "home 800x600". A name added here also
    // needs a branch in everyScreenFits, or it falls through to the review screen.
    for (const char* screen : {"home", "episode", "practice", "result", "summary", "progress", "review"}) {
        for (const QSize size : {QSize(800, 600), large})
            QTest::addRow("%s %dx%d", screen, size.width(), size.height()) << QString::fromLatin1(screen) << size;
    }
}

void TestWindowSizes::everyScreenFits()
{
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    // Backend and program are built anew for each row, so no row depends on what an earlier one
    // left behind.
    test::ScriptedServer backend;
    test::TestProgram p(backend);
    p.addEpisode({QStringLiteral("So today I want to talk about how to sound smart in your next meeting."),
                  QStringLiteral("The first thing is to slow down, and to breathe before you answer."),
                  QStringLiteral("Think it over.")});
    p.score(0, 72);
    p.window->resize(size);

    Router& router = p.container->router();
    QString expected;
    if (screen == QLatin1String("home"))
        router.go(expected = routes::home());
    else if (screen == QLatin1String("episode"))
        router.go(expected = routes::episode(p.episode));
    else if (screen == QLatin1String("practice"))
        router.go(expected = routes::practice(p.episode, 1));
    else if (screen == QLatin1String("result")) {
        // This screen is reached through openSegment instead of the router, so the expected
        // location is worked out separately and compared below.
        expected = routes::result(p.episode, 0);
        test::waitFor(p.container->openSegment(QPointer<QWidget>(p.window.get()), p.episode, 0));
    } else if (screen == QLatin1String("summary"))
        router.go(expected = routes::summary(p.episode));
    else if (screen == QLatin1String("progress"))
        router.go(expected = routes::progress());
    else
        router.go(expected = routes::review());
    QTRY_COMPARE(router.currentLocation(), expected);
    // The screen's reads end and their parts are laid out.
    QTest::qWait(1500);
    // A window cannot shrink below its minimum size, so a screen that needs more than 800×600
    // fails here, before its layout is examined.
    QTRY_COMPARE(p.window->size(), size);

    // The picture is saved before the layout is checked, so a screen that fails still leaves one
    // to look at.
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(p.window->grab().save(
            QDir(folder).filePath(QStringLiteral("size_%1_%2x%3.png").arg(screen).arg(size.width()).arg(size.height()))));
    }
    // Problems are gathered first and reported together, one to a line, so a single run shows
    // everything wrong with the screen.
    const QStringList problems = layoutProblems(p.window.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

QTEST_MAIN(TestWindowSizes)
#include "tst_window_sizes.moc"
