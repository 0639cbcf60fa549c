#include "support/test_support.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>

namespace kestrune::test {

QCoro::Task<void> FakeNotificationScheduler::initialize()
{
    // Counted before the failure check, so failed calls are included. As this is a coroutine, the
    // exception reaches the caller when it awaits the task.
    ++initializeCalls;
    if (failInitialize)
        throw StateError(QStringLiteral("scheduler unavailable"));
    co_return;
}

QCoro::Task<void> FakeNotificationScheduler::scheduleOnce(ScheduledNotification notification)
{
    if (failSchedule)
        throw StateError(QStringLiteral("zoned scheduling unsupported"));
    // Reached only on success, so a failed call leaves the list unchanged.
    scheduled.append(std::move(notification));
    co_return;
}

QList<QByteArray> FakeTimeZoneSource::loadZoneIds()
{
    ++loadCalls;
    if (failLoad)
        throw StateError(QStringLiteral("no zone database"));
    return QTimeZone::availableTimeZoneIds();
}

QByteArray FakeTimeZoneSource::localZoneName()
{
    if (failName)
        throw StateError(QStringLiteral("no zone name"));
    // Not checked against the loaded ids, so a test can supply a zone name that is unknown.
    return name;
}

QCoro::Task<std::optional<QString>> FakeSecretStore::read(QString key)
{
    if (delay.count() > 0)
        co_await sleepAtLeast(delay);
    if (fail)
        throw StateError(QStringLiteral("store locked"));
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<void> FakeSecretStore::write(QString key, QString value)
{
    if (delay.count() > 0)
        co_await sleepAtLeast(delay);
    if (fail)
        throw StateError(QStringLiteral("store locked"));
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> FakeSecretStore::remove(QString key)
{
    if (delay.count() > 0)
        co_await sleepAtLeast(delay);
    if (fail)
        throw StateError(QStringLiteral("store locked"));
    values.remove(key);
    co_return;
}

StandInTools::StandInTools() : _oldPath(qgetenv("PATH"))
{
    // Replaces PATH rather than extending it, so lookups by name find only the tools added here.
    // Script bodies inherit this PATH and need absolute paths for anything that is not built into
    // the shell.
    qputenv("PATH", _dir.path().toUtf8());
}

StandInTools::~StandInTools()
{
    qputenv("PATH", _oldPath);
}

// Writes an executable script that logs its arguments to <name>.runs and then runs body. A call
// with -i a.mp3 logs "-i", \037, "a.mp3", \037 and a newline. Both values go into one arg call, so
// a "%1" inside body is left alone.
void StandInTools::add(const QString& name, const QString& body)
{
    // One line per run, the arguments separated by the unit separator.
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '%1'\n"
                                          "%2\n")
                               .arg(_dir.filePath(name + QStringLiteral(".runs")), body);
    QFile file(_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the stand-in %s", qPrintable(name));
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QList<QStringList> StandInTools::runs(const QString& name) const
{
    QList<QStringList> out;
    QFile file(_dir.filePath(name + QStringLiteral(".runs")));
    // The log appears with the first run, so a tool that never ran gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Drops the piece after the final newline. A run without arguments also leaves an empty
        // line and is not listed.
        if (line.isEmpty())
            continue;
        QStringList arguments = QString::fromUtf8(line).split(QChar(0x1f));
        // Each argument is followed by a separator, so splitting two arguments yields three
        // pieces, the last one empty.
        arguments.removeLast(); // after the last separator
        out << arguments;
    }
    return out;
}

TestFolder::TestFolder()
{
    _dir.setAutoRemove(true);
    // platform() hands out these two folders as its paths, so they exist before the program asks
    // for them.
    QDir(_dir.path()).mkpath(QStringLiteral("Documents"));
    QDir(_dir.path()).mkpath(QStringLiteral("tmp"));
}

TestFolder::~TestFolder()
{
    // Views the program gave up with deleteLater (web pages among them) must go while the
    // toolkit still runs; a test function may end without another turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each call makes new fakes, so secrets stored through one Platform are not seen by another, while
// the folders are the same. A null clock means the system clock. Web views and media factories are
// left for the caller to set.
Platform TestFolder::platform(std::shared_ptr<Clock> clock) const
{
    Platform p;
    p.paths = std::make_shared<FixedPaths>(_dir.filePath(QStringLiteral("Documents")), _dir.filePath(QStringLiteral("tmp")));
    p.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    p.secrets = std::make_shared<FakeSecretStore>();
    p.urlOpener = std::make_shared<FakeUrlOpener>();
    p.processes = std::make_shared<SystemProcessRunner>();
    // Tests never leave a reminder with the machine's own scheduler.
    p.notifications = std::make_shared<FakeNotificationScheduler>();
    return p;
}

namespace {
// Qt takes a plain function as its message handler, which cannot carry an object, so the list is
// reached through this pointer.
QStringList* capturedMessages = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Messages are only stored and not passed on to the previous handler.
    if (capturedMessages)
        capturedMessages->append(message);
}
} // namespace

MessageCapture::MessageCapture()
{
    // The list is made before the handler is installed, so the first message already has a place
    // to go.
    capturedMessages = new QStringList;
    _previous = qInstallMessageHandler(capture);
}

MessageCapture::~MessageCapture()
{
    // Restored before the list is deleted, so that no later message is appended to freed memory.
    qInstallMessageHandler(_previous);
    delete capturedMessages;
    capturedMessages = nullptr;
}

QStringList MessageCapture::messages() const
{
    return capturedMessages ? *capturedMessages : QStringList();
}

bool MessageCapture::contains(const QString& fragment) const
{
    for (const QString& message : messages()) {
        if (message.contains(fragment))
            return true;
    }
    return false;
}

QString badResponseText(int status)
{
    // 404 gets the client text and 503 the server text; a status outside 400 to 599, such as 302,
    // gets the last one.
    const char* meaning = status >= 400 && status < 500
        ? "Client error - the request contains bad syntax or cannot be fulfilled"
        : status >= 500 && status < 600 ? "Server error - the server failed to fulfil an apparently valid request"
                                        : "not written out for this status";
    // The first arg call fills both places marked %1 with the status, and the second then fills
    // %2.
    return QStringLiteral("The response has the status code %1, and this client is set to fail on that status code.\n"
                          "The status code of %1 has the following meaning: \"%2\"\n"
                          "Read more about status codes at https://developer.mozilla.org/en-US/docs/Web/HTTP/Status\n"
                          "In order to resolve this exception you typically have either to verify and fix your request "
                          "code or you have to fix the server code.")
        .arg(status)
        .arg(QLatin1String(meaning));
}

} // namespace kestrune::test
