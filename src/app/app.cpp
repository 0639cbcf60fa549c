#include "app/app.h"
#include "features/routes.h"

#include "app/app_container.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/util/error_reporter.h"
#include "core/util/file_replace.h"
#include "core/util/recording_paths.h"
#include "core/util/async.h"
#include "core/util/pending_work.h"
#include "features/shadow/practice_take.h"
#include "ui/after_first_frame.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "core/util/describe_http_error.h"
#include "data/db/app_database.h"

#include <QCloseEvent>
#include <QDir>
#include <QPointer>

#include <QLocale>
#include <QStyleFactory>

namespace kestrune {

KestruneApplication::KestruneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestruneApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUnhandledException(std::current_exception(), QStringLiteral("an event handler"));
        // False tells Qt that the event was not handled; the exception itself goes no further.
        return false;
    }
}

KestruneApp::KestruneApp(AppContainer& container, QWidget* parent)
    : QMainWindow(parent), _container(container),
      // A take is scored within its limit; saving it takes a moment more.
      _closeWaitLimit(PracticeTake::defaultScoringLimit + std::chrono::seconds(10))
{
    setObjectName(QStringLiteral("kestruneApp"));
    setWindowTitle(title);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    resize(1100, 780);
    setMinimumSize(720, 560);
    Router& router = container.router();
    setCentralWidget(router.view());
    if (router.pages().isEmpty())
        router.go(routes::home());
    // A run that ended between staging a recording and replacing the saved one left a part.
    afterFirstFrame(this, [paths = container.platform().paths] { removeStrayPartFiles(recordingsDirectory(*paths)); });
    afterFirstFrame(this, [this] { runDetached(_checkDataFile(), QStringLiteral("Check the data file")); });
}

QCoro::Task<void> KestruneApp::_checkDataFile()
{
    QPointer<KestruneApp> self(this);
    AppDatabase* db = &_container.database();
    auto checked = co_await settle(db->check());
    if (!self || checked.ok())
        co_return;
    std::optional<DataFileUnreadable> problem;
    try {
        std::rethrow_exception(checked.failure);
    } catch (const DataFileUnreadable& e) {
        problem = e;
    } catch (...) {
        co_return; // any other failure is told where the data is used
    }
    const bool canStartAfresh = problem->kind() == DataFileUnreadable::Kind::Damaged;
    QList<DialogAction> actions{{closeProgramLabel, false, MaterialButton::Kind::Text, true}};
    if (canStartAfresh)
        actions.append({startAfreshLabel, true, MaterialButton::Kind::Filled});
    auto* dialog = new Dialog(this, QStringLiteral("Your data cannot be read"), problem->sentence(), actions);
    dialog->setObjectName(QStringLiteral("dataFileDialog"));
    auto answer = co_await dialog->result();
    if (!self)
        co_return;
    if (!answer || !answer->toBool()) {
        // Nothing was changed; the learner decides what to do with the file.
        if (answer)
            close();
        co_return;
    }
    auto moved = co_await settle(db->moveAsideAndStartAfresh());
    if (!self)
        co_return;
    if (!moved.ok()) {
        NoticeHost::of(this)->showNotice(describeHttpError(moved.failure), dataNoticeMs);
        co_return;
    }
    NoticeHost::of(this)->showNotice(QStringLiteral("A new data file was started. The old one is kept as %1.")
                                         .arg(QDir::toNativeSeparators(*moved.value)),
                                     dataNoticeMs);
}

void KestruneApp::closeEvent(QCloseEvent* event)
{
    if (_workDone || _container.pendingWork().idle()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (_waitingToClose)
        return;
    _waitingToClose = true;
    NoticeHost::of(this)->showNotice(savingBeforeCloseText, int(_closeWaitLimit.count()));
    runDetached(_closeWhenIdle(), QStringLiteral("Close once the take is kept"));
}

QCoro::Task<void> KestruneApp::_closeWhenIdle()
{
    QPointer<KestruneApp> self(this);
    PendingWork* work = &_container.pendingWork();
    const bool idle = co_await work->whenIdle(_closeWaitLimit);
    if (!self)
        co_return;
    if (!idle)
        qWarning("kestrune: closing with a take still being scored: the wait passed its limit");
    _workDone = true;
    close();
}

void KestruneApp::applyTheme(QApplication& application)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The factory returns null for a style it does not know, and the current style then stays.
    // setStyle takes ownership.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    application.setPalette(AppTheme::light().palette());
}

} // namespace kestrune
