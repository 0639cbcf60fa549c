/*
 * Registers the reminder as a Windows task by describing it in XML and handing that file to
 * schtasks. scheduleOnce checks the time and folder, has taskXml build the definition, writes it
 * to a temporary file, runs schtasks on it and deletes the file before it looks at the outcome.
 * The task name is fixed, so a new request replaces the pending reminder whatever its identifier;
 * the identifier only names the file.
 */
#include "core/platform/windows_task_scheduler.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringEncoder>
#include <QXmlStreamWriter>

namespace kestrune {

namespace {

// schtasks reads task files in UTF-16 with a byte-order mark.
void writeTaskFile(const QString& path, const QString& xml)
{
    QFile file(path);
    // The byte order and mark written here must agree with the UTF-16 that taskXml names in its
    // declaration.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = utf16.encode(xml);
    // The flush brings out errors that buffering would otherwise hide until the file closes. On
    // success the file closes when the function returns, before schtasks opens it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        // The reason is saved first, because removing the file can change the error the object
        // reports.
        const QString reason = file.errorString();
        file.remove();
        throw StateError(QStringLiteral("The task file %1 could not be written: %2").arg(path, reason));
    }
}

} // namespace

WindowsTaskScheduler::WindowsTaskScheduler(std::shared_ptr<ProcessRunner> processes, QString programPath, QString workDir)
    : _processes(std::move(processes)), _programPath(std::move(programPath)), _workDir(std::move(workDir))
{
}

QCoro::Task<void> WindowsTaskScheduler::initialize()
{
    co_return;
}

QString WindowsTaskScheduler::taskXml(const ScheduledNotification& n, const QString& programPath)
{
    QString xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartElement(QStringLiteral("Task"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeDefaultNamespace(QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task"));

    w.writeStartElement(QStringLiteral("RegistrationInfo"));
    // The writer escapes markup characters, so a title such as A & B still gives well-formed XML.
    // The title serves only as the task's description; the started program receives nothing but
    // the remind argument.
    w.writeTextElement(QStringLiteral("Description"), n.title);
    w.writeEndElement();

    // A start boundary without an offset is wall-clock time of the machine's zone, which is
    // the zone the notification's time is given in.
    w.writeStartElement(QStringLiteral("Triggers"));
    // Without a repetition element the trigger fires once. The C locale keeps the digits and
    // separators of the boundary independent of the user's settings.
    w.writeStartElement(QStringLiteral("TimeTrigger"));
    w.writeTextElement(QStringLiteral("StartBoundary"), QLocale::c().toString(n.when, QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();
    w.writeEndElement();

    // The learner's own session: a notification needs their desktop, and no rights beyond theirs.
    w.writeStartElement(QStringLiteral("Principals"));
    w.writeStartElement(QStringLiteral("Principal"));
    // This id is what the Context attribute of Actions refers to; the two must stay equal, or the
    // action has no principal to run under.
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("Author"));
    w.writeTextElement(QStringLiteral("LogonType"), QStringLiteral("InteractiveToken"));
    w.writeTextElement(QStringLiteral("RunLevel"), QStringLiteral("LeastPrivilege"));
    w.writeEndElement();
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Settings"));
    // A machine that was off at the time shows the reminder when it is next available.
    w.writeTextElement(QStringLiteral("StartWhenAvailable"), QStringLiteral("true"));
    // Task Scheduler by default neither starts a task on battery power nor lets it go on when the
    // power is unplugged, so a laptop would miss its reminder without these two settings.
    w.writeTextElement(QStringLiteral("DisallowStartIfOnBatteries"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("StopIfGoingOnBatteries"), QStringLiteral("false"));
    // An ISO 8601 duration of five minutes, after which the scheduler ends a run that is still
    // going.
    w.writeTextElement(QStringLiteral("ExecutionTimeLimit"), QStringLiteral("PT5M"));
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Actions"));
    w.writeAttribute(QStringLiteral("Context"), QStringLiteral("Author"));
    w.writeStartElement(QStringLiteral("Exec"));
    // Command holds the program alone and the arguments have their own element, so a path with
    // spaces needs no quotes.
    w.writeTextElement(QStringLiteral("Command"), QDir::toNativeSeparators(programPath));
    w.writeTextElement(QStringLiteral("Arguments"), remindArgument);
    w.writeEndElement();
    w.writeEndElement();

    w.writeEndElement();
    // The declaration is put in front by hand, as the writer works on a string and the encoding is
    // chosen later in writeTaskFile.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") + xml + QLatin1Char('\n');
}

QCoro::Task<void> WindowsTaskScheduler::scheduleOnce(ScheduledNotification n)
{
    if (!n.when.isValid())
        throw StateError(QStringLiteral("The reminder has no valid time."));
    if (!QDir().mkpath(_workDir))
        throw StateError(QStringLiteral("The folder %1 could not be created.").arg(_workDir));
    const QString path = QDir(_workDir).filePath(QStringLiteral("kestrune-reminder-%1.xml").arg(n.id));
    writeTaskFile(path, taskXml(n, _programPath));

    // /F replaces a task of the same name left by an earlier request.
    const QStringList arguments{QStringLiteral("/Create"), QStringLiteral("/TN"), taskName,
                                QStringLiteral("/XML"), QDir::toNativeSeparators(path), QStringLiteral("/F")};
    const QString program = QStringLiteral("schtasks");
    // settle keeps a failure as a value instead of throwing it here, so the task file is removed
    // on both outcomes before the failure is raised again.
    auto ran = co_await settle(_processes->runWithin(program, arguments, timeLimit));
    QFile::remove(path);
    if (!ran.ok())
        std::rethrow_exception(ran.failure);
    // The value may be read only after the ok check above.
    const ProcessResult& result = *ran.value;
    if (result.exitCode != 0) {
        // Both streams go into the message, so the explanation is kept whichever one schtasks
        // wrote it to.
        const QString detail = (result.standardError + result.standardOutput).trimmed();
        throw StateError(QStringLiteral("schtasks failed with exit code %1: %2").arg(result.exitCode).arg(detail));
    }
}

} // namespace kestrune
