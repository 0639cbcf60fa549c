// What the program's start leaves out or puts off: work queued for after the first frame
// waits for the window's exposure; the home screen comes up without Qt WebEngine (nor the
// OpenGL context it shares); the first web view loads the engine and works. One process, in
// this order: the engine cannot be unloaded once in.
#include "app/app.h"
#include "app/app_container.h"
#include "features/home/home_screen.h"
#include "core/theme/app_theme.h"
#include "core/util/app_exception.h"
#include "support/scripted_server.h"
#include "features/progress/milestone_bar_chart.h"
#include "support/test_support.h"
#include "ui/after_first_frame.h"
#include "ui/player/qt_web_engine_view.h"

#include <QApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace kestrune;

namespace {

// Whether a library whose file name holds part is mapped into this process.
bool mapped(const QByteArray& part)
{
    // The maps file lists each file mapped into the process, so a library pulled in as a
    // dependency of another is found as well as one loaded by name. The match is a plain substring
    // test over the whole text.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("no /proc/self/maps");
    return maps.readAll().contains(part);
}

// Counts its paints; its first paint queues a call, as a frame's own follow-up would.
class PaintCounter final : public QWidget {
public:
    int paints = 0;
    bool followUpRan = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The count is raised after the comparison, so only the paint that finds 0 queues the
        // follow-up. With the widget as context, the timer's call is dropped if the widget is
        // deleted first.
        if (paints++ == 0)
            QTimer::singleShot(0, this, [this] { followUpRan = true; });
    }
};

} // namespace

class TestColdStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void afterFirstFrameWaitsForExposure_data();
    void afterFirstFrameWaitsForExposure();
    void afterFirstFrameOnScreenIsQueued();
    void afterFirstFrameForgetsAGoneWidget();
    void afterFirstFrameStillRunsForAHiddenWindow();
    void homeScreenLeavesHeavyLibrariesOut();
    void firstWebViewLoadsEngine();
    void firstPlayerLoadsAudioAndFirstChartLoadsCharts();
    void cleanupTestCase();

private:
    // Members are destroyed in reverse order: the window before the container it was built from,
    // and the folder that supplied the platform last.
    std::unique_ptr<test::TestFolder> _folder;
    std::unique_ptr<AppContainer> _container;
    std::unique_ptr<KestruneApp> _window;
};

void TestColdStart::initTestCase()
{
#ifndef Q_OS_LINUX
    // A skip in this slot keeps the test slots from running, so none of them meets a null
    // container.
    QSKIP("Reads the process's mapped libraries from /proc.");
#endif
    _folder = std::make_unique<test::TestFolder>();
    // The program's own web views: nothing replaces them.
    Platform platform = _folder->platform();
    // With no factory given here, the one the later slots reach through the container's platform
    // is the container's own choice.
    QVERIFY(!platform.webViews);
    AppContainerOverrides overrides;
    overrides.platform = platform;
    overrides.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    _container = std::make_unique<AppContainer>(std::move(overrides));
}

void TestColdStart::afterFirstFrameWaitsForExposure_data()
{
    QTest::addColumn<bool>("nativeWindowFirst");
    QTest::newRow("native window made, not on screen") << true;
    // The program asks before it shows its window at all.
    QTest::newRow("window not yet created") << false;
}

void TestColdStart::afterFirstFrameWaitsForExposure()
{
    QFETCH(bool, nativeWindowFirst);
    QWidget top;
    top.resize(240, 120);
    auto* child = new PaintCounter;
    child->setParent(&top);
    child->resize(240, 120);
    // Asking for the id creates the native window without showing it, so the widget has a window
    // handle that is not yet exposed.
    if (nativeWindowFirst)
        top.winId();
    // -1 means the call has not run. A value of 0 would mean it ran before the child painted,
    // which the later check for more than 0 rejects.
    int paintsAtRun = -1;
    bool followUpBefore = false;
    afterFirstFrame(child, [&] {
        paintsAtRun = child->paints;
        followUpBefore = child->followUpRan;
    });
    QTest::qWait(100);
    QCOMPARE(paintsAtRun, -1);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTRY_VERIFY(paintsAtRun != -1);
    QVERIFY(paintsAtRun > 0);
    // The first paint queued a zero timer; finding its flag already set shows that the work ran
    // after the frame's own follow-up, not merely after the paint.
    QVERIFY(followUpBefore);
}

void TestColdStart::afterFirstFrameOnScreenIsQueued()
{
    QWidget top;
    top.resize(240, 120);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    bool ran = false;
    afterFirstFrame(&top, [&] { ran = true; });
    // No events are processed between the request and this check, so it fails if the function is
    // called directly instead of queued, even though the window is already exposed.
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

void TestColdStart::afterFirstFrameForgetsAGoneWidget()
{
    QWidget top;
    top.resize(240, 120);
    auto* child = new QWidget(&top);
    top.winId();
    bool ran = false;
    afterFirstFrame(child, [&] { ran = true; });
    // The child goes while its call is still pending. The window is then exposed as usual, so only
    // the child's absence can keep the call from running.
    delete child;
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTest::qWait(100);
    QVERIFY(!ran);
}

void TestColdStart::afterFirstFrameStillRunsForAHiddenWindow()
{
    // A start minimised: the window is never exposed, the work comes after the limit.
    QWidget top;
    top.winId();
    bool ran = false;
    afterFirstFrame(&top, [&] { ran = true; });
    // This sets a lower bound on the limit: a fallback that fires within half a second fails the
    // next check.
    QTest::qWait(500);
    QVERIFY(!ran);
    QTRY_VERIFY_WITH_TIMEOUT(ran, slowMachineMs);
}

void TestColdStart::homeScreenLeavesHeavyLibrariesOut()
{
    // Building the container must not have loaded the engine either; otherwise the checks below
    // would say nothing about the home screen.
    QVERIFY(!mapped("libQt6WebEngineCore"));
    KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    _window = std::make_unique<KestruneApp>(*_container);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QVERIFY(_window->findChild<HomeScreen*>());
    QTest::qWait(300); // what the home screen starts after its first frame
    QVERIFY(!QtWebEngineViewFactory::engineLoaded());
    QVERIFY(!mapped("libQt6WebEngineCore"));
    QVERIFY(!mapped("libQt6Quick."));
    QVERIFY(!QOpenGLContext::globalShareContext());
    // The trailing dot ends the library's base name, so "libQt6Multimedia." does not match a
    // longer name such as libQt6MultimediaWidgets.
    for (const char* library : {"libQt6Multimedia.", "libQt6TextToSpeech.", "libQt6Charts.", "libkestrune_audio.",
                                "libkestrune_charts."})
        QVERIFY2(!mapped(library), library);
}

void TestColdStart::firstWebViewLoadsEngine()
{
    // The previous slot found the engine absent, so its presence after this call is due to
    // creating the view.
    std::unique_ptr<WebView> view = _container->platform().webViews->create();
    QVERIFY(QtWebEngineViewFactory::engineLoaded());
    QVERIFY(mapped("libQt6WebEngineCore"));
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    QVERIFY(shared);
    QVERIFY(shared->isValid());
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

    // The spy is connected before the load starts, so the signal cannot be missed.
    QSignalSpy finished(view.get(), &WebView::pageFinished);
    view->load(QUrl(QStringLiteral("data:text/html,<title>t</title><p id=p>page</p>")));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(1).toBool(), true);
    QCOMPARE(test::waitFor(view->evaluate(QStringLiteral("6 * 7"))).toInt(), 42);
    // The sum shows that scripts run; reading the paragraph shows that they run in the page just
    // loaded.
    QCOMPARE(test::waitFor(view->evaluate(QStringLiteral("document.getElementById('p').textContent"))).toString(),
             QStringLiteral("page"));
    // A second view comes from the same module.
    std::unique_ptr<WebView> second = _container->platform().webViews->create();
    QVERIFY(second->widget());
    second->dispose();
    view->dispose();
    QVERIFY(!view->widget());
    // Evaluating after disposal must end in an error that reaches the waiting caller.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(view->evaluate(QStringLiteral("1"))));
}

void TestColdStart::firstPlayerLoadsAudioAndFirstChartLoadsCharts()
{
    const std::unique_ptr<AudioPlayer> player = _container->platform().createPlayer();
    QVERIFY(mapped("libQt6Multimedia."));
    QVERIFY(mapped("libQt6TextToSpeech."));
    QCOMPARE(player->state(), PlayerState::idle);
    // Checked before any chart exists, this shows that creating a player does not bring in the
    // charts library too.
    QVERIFY(!mapped("libQt6Charts."));

    MilestoneBarChart chart(AppTheme::light());
    QVERIFY(mapped("libQt6Charts."));
    chart.resize(400, 220);
    // The second point has no value but must keep its place on the axis: two points give two
    // categories, in the order given.
    chart.setPoints({MilestonePoint{QStringLiteral("0-7d"), 70.0}, MilestonePoint{QStringLiteral("7-16d"), std::nullopt}});
    QCOMPARE(chart.categories(), (QStringList{QStringLiteral("0-7d"), QStringLiteral("7-16d")}));
}

void TestColdStart::cleanupTestCase()
{
    // The window goes first because it was built on the container. Deletions that either one
    // deferred are then carried out by hand, as no event loop will run later to do it.
    _window.reset();
    _container.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(TestColdStart)
#include "tst_cold_start.moc"
