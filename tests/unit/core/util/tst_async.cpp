// The coroutine lock: order of hand-over, and guards that outlive the lock's owner.
#include "core/util/async.h"
#include "support/test_support.h"

#include <QTest>

using namespace kestrune;

namespace {
QCoro::Task<void> holdWhile(AsyncLock& lock, Completer<bool> until, QStringList& log, QString name)
{
    auto guard = co_await lock.acquire();
    log << name + QStringLiteral(" in");
    auto done = co_await until;
    Q_UNUSED(done);
    log << name + QStringLiteral(" out");
}
} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private slots:
    void waitersTakeTurnsInOrder();
    void guardOutlivesItsLock();
};

void TestAsync::waitersTakeTurnsInOrder()
{
    AsyncLock lock;
    QStringList log;
    Completer<bool> first, second;
    auto a = holdWhile(lock, first, log, QStringLiteral("a"));
    auto b = holdWhile(lock, second, log, QStringLiteral("b"));
    QCOMPARE(log, QStringList{QStringLiteral("a in")});
    QVERIFY(lock.isHeld());
    first.complete(true);
    second.complete(true);
    test::waitFor(std::move(a));
    test::waitFor(std::move(b));
    QCOMPARE(log, (QStringList{"a in", "a out", "b in", "b out"}));
    QVERIFY(!lock.isHeld());
}

void TestAsync::guardOutlivesItsLock()
{
    // The owner of a lock goes away while a holder and a waiter are still running: both
    // finish without touching freed memory (AddressSanitizer watches this test).
    auto lock = std::make_unique<AsyncLock>();
    QStringList log;
    Completer<bool> first, second;
    auto a = holdWhile(*lock, first, log, QStringLiteral("a"));
    auto b = holdWhile(*lock, second, log, QStringLiteral("b"));
    lock.reset();
    first.complete(true);
    second.complete(true);
    test::waitFor(std::move(a));
    test::waitFor(std::move(b));
    QCOMPARE(log, (QStringList{"a in", "a out", "b in", "b out"}));
}

QTEST_MAIN(TestAsync)
#include "tst_async.moc"
