#pragma once

#include "core/platform/clock.h"
#include "core/platform/notification_scheduler.h"
#include "core/platform/paths.h"
#include "core/platform/platform.h"
#include "core/platform/secret_store.h"
#include "core/platform/time_zone_source.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

// How long a test waits for something that only takes time: a busy machine may be many times
// slower than the one a test was written on, and a wait that succeeds returns at once anyway.
inline constexpr int slowMachineMs = 60000;

// QtTest's own default of 5 s is such an assumption.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, slowMachineMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, slowMachineMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, slowMachineMs)

namespace kestrune::test {

// Blocks on a task in a nested event loop and hands back its value or rethrows its error.
// (QCoro::waitFor never returns when the task throws.)
template <class T>
T waitFor(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// A clock the test sets.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime now = QDateTime::currentDateTimeUtc()) : _now(std::move(now)) {}
    QDateTime nowUtc() const override { return _now; }
    void set(QDateTime now) { _now = std::move(now); }

private:
    QDateTime _now;
};

// A scheduler that records what it was asked for, and fails on request.
class FakeNotificationScheduler final : public NotificationScheduler {
public:
    QCoro::Task<void> initialize() override;
    QCoro::Task<void> scheduleOnce(ScheduledNotification notification) override;

    bool failInitialize = false;
    bool failSchedule = false;
    int initializeCalls = 0;
    QList<ScheduledNotification> scheduled;
};

// Time-zone facts the test chooses; an empty name or a thrown error as the platform would.
class FakeTimeZoneSource final : public TimeZoneSource {
public:
    QList<QByteArray> loadZoneIds() override;
    QByteArray localZoneName() override;

    bool failLoad = false;
    bool failName = false;
    QByteArray name = "UTC";
    int loadCalls = 0;
};

// Protected storage in memory; fails on request.
class FakeSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QMap<QString, QString> values;
    bool fail = false;
    // How long each call takes, as a keyring that asks the learner for its password does.
    std::chrono::milliseconds delay{0};
};

// Records the addresses it was asked to open; refuses on request.
class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return !refuse;
    }

    QList<QUrl> opened;
    bool refuse = false;
};

// A fresh folder per test, removed afterwards, with Platform seams pointing into it.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    QString path() const { return _dir.path(); }
    QString filePath(const QString& name) const { return _dir.filePath(name); }
    Platform platform(std::shared_ptr<Clock> clock = nullptr) const;

private:
    QTemporaryDir _dir;
};

// Stand-ins for outside programs (schedulers, notifiers) on a private search path that
// holds nothing else; the old path comes back when it goes. Each stand-in records the
// arguments of every run, then runs its shell body.
class StandInTools {
public:
    StandInTools();
    ~StandInTools();
    StandInTools(const StandInTools&) = delete;
    StandInTools& operator=(const StandInTools&) = delete;

    void add(const QString& name, const QString& body = QStringLiteral("exit 0"));
    // The argument lists of the program's runs, in order.
    QList<QStringList> runs(const QString& name) const;
    QString filePath(const QString& name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
    QByteArray _oldPath;
};

// Collects the Qt messages written while it lives (for log-line assertions).
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
    bool contains(const QString& fragment) const;

private:
    QtMessageHandler _previous;
};

// The HTTP client's text for a status it fails on, written out here rather than asked of the
// code under test, so that a changed message fails the tests.
QString badResponseText(int status);

} // namespace kestrune::test
