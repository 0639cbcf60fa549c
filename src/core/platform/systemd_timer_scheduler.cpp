/*
 * Turns a reminder into a systemd service and timer pair for the user's service manager and
 * switches the timer on. scheduleOnce drives it: _writeUnits checks the preconditions and writes
 * both files, then _systemctl runs daemon-reload and enable in that order, since systemd must
 * reread its folder before it can enable a new unit. The two units are tied together only by their
 * common base name from unitName. Failures surface as a StateError.
 */
#include "core/platform/systemd_timer_scheduler.h"

#include "core/util/app_exception.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

namespace kestrune {

namespace {

// QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
// earlier unit intact. The size comparison catches a short write as well as the -1 of an error.
void writeUnit(const QString& path, const QString& text)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("The unit file %1 could not be written: %2").arg(path, file.errorString()));
}

} // namespace

SystemdTimerScheduler::SystemdTimerScheduler(std::shared_ptr<ProcessRunner> processes, QString unitDir)
    : _processes(std::move(processes)), _unitDir(std::move(unitDir))
{
}

QString SystemdTimerScheduler::userUnitDir()
{
    // The generic location has no application folder in it, which matters because systemd looks in
    // systemd/user directly under the configuration folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("systemd/user"));
}

QString SystemdTimerScheduler::unitName(const ScheduledNotification& n)
{
    return QStringLiteral("kestrune-reminder-%1").arg(n.id);
}

// Titles and bodies are free text, so each character that systemd would interpret is escaped: 50%
// "off" becomes "50%% \"off\"", and $5 becomes $$5. A line break turns into a backslash and n,
// because a raw one would end the ExecStart line.
QString SystemdTimerScheduler::execWord(const QString& word)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%"); // specifiers
        else if (c == QLatin1Char('$'))
            out += QStringLiteral("$$"); // environment variables
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QCoro::Task<void> SystemdTimerScheduler::initialize()
{
    co_return;
}

// A non-zero exit code becomes an exception, so a caller that awaits two commands in a row never
// runs the second after the first failed.
QCoro::Task<void> SystemdTimerScheduler::_systemctl(QStringList arguments)
{
    const QString program = QStringLiteral("systemctl");
    auto result = co_await _processes->runWithin(program, arguments, timeLimit);
    if (result.exitCode != 0)
        throw StateError(QStringLiteral("systemctl %1 failed with exit code %2: %3")
                             .arg(arguments.join(QLatin1Char(' ')))
                             .arg(result.exitCode)
                             .arg(result.standardError.trimmed()));
}

QString SystemdTimerScheduler::_writeUnits(const ScheduledNotification& n) const
{
    // Both are looked for first, so a machine without them is left without stray unit files.
    const QString notifySend = QStandardPaths::findExecutable(QStringLiteral("notify-send"));
    const QString systemctlPath = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (notifySend.isEmpty() || systemctlPath.isEmpty())
        throw StateError(QStringLiteral("Scheduling a reminder needs systemctl and notify-send, and %1 was not found.")
                             .arg(systemctlPath.isEmpty() ? QStringLiteral("systemctl") : QStringLiteral("notify-send")));
    // An invalid time would format to an empty string and leave OnCalendar without a moment, so it
    // is refused before a file is touched.
    if (!n.when.isValid())
        throw StateError(QStringLiteral("The reminder has no valid time."));
    if (!QDir().mkpath(_unitDir))
        throw StateError(QStringLiteral("The folder %1 could not be created.").arg(_unitDir));

    const QString name = unitName(n);
    const QStringList command{notifySend, QStringLiteral("--app-name=Kestrune"), n.title, n.body};
    QStringList words;
    for (const QString& word : command)
        words << execWord(word);
    // The service has no Install section: it is not enabled itself but started by the timer of the
    // same name. The words go in through one arg call, so percent signs inside them are not taken
    // for placeholders.
    writeUnit(QDir(_unitDir).filePath(name + QStringLiteral(".service")),
              QStringLiteral("[Unit]\nDescription=Kestrune practice reminder\n\n"
                             "[Service]\nType=oneshot\nExecStart=%1\n")
                  .arg(words.join(QLatin1Char(' '))));

    // systemd reads the zone name after the time, so the instant keeps its meaning.
    const QString calendar = QLocale::c().toString(n.when, QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
                             QString::fromUtf8(n.when.timeZone().id());
    // For half past six in the evening the calendar value ends in 18:30:00 Europe/Berlin.
    // AccuracySec narrows systemd's default window of a minute, within which it may delay a timer.
    writeUnit(QDir(_unitDir).filePath(name + QStringLiteral(".timer")),
              QStringLiteral("[Unit]\nDescription=Kestrune practice reminder\n\n"
                             "[Timer]\nOnCalendar=%1\nAccuracySec=1s\nPersistent=true\n\n"
                             "[Install]\nWantedBy=timers.target\n")
                  .arg(calendar));
    return name + QStringLiteral(".timer");
}

// The notification is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<void> SystemdTimerScheduler::scheduleOnce(ScheduledNotification n)
{
    const QString timer = _writeUnits(n);
    // Enabled, the timer is started again by the user's service manager after a restart.
    const QStringList reload{QStringLiteral("--user"), QStringLiteral("daemon-reload")};
    co_await _systemctl(reload);
    const QStringList enable{QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), timer};
    co_await _systemctl(enable);
}

} // namespace kestrune
