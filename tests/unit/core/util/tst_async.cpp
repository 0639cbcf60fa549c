// The coroutine lock: order of hand-over, and guards that outlive the lock's owner. Waits with
// a time limit.
#include "core/util/async.h"
#include "core/util/with_timeout.h"
#include "support/test_support.h"

#include <QTest>

using namespace std::chrono_literals;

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

// Answers with the completer's value, or fails with its text when it is "fail".
QCoro::Task<int> answerWhen(Completer<QString> answer, bool& finished)
{
    const QString said = co_await answer;
    finished = true;
    if (said == QStringLiteral("fail"))
        throw StateError(QStringLiteral("the answer failed"));
    co_return said.toInt();
}
} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private slots:
    void waitersTakeTurnsInOrder();
    void guardOutlivesItsLock();
    void withTimeoutAnswersOrGivesUp_data();
    void withTimeoutAnswersOrGivesUp();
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
void TestAsync::withTimeoutAnswersOrGivesUp_data()
{
    QTest::addColumn<QString>("answer"); // empty: no answer until the limit has passed
    QTest::addColumn<QString>("outcome");
    QTest::newRow("answer in time") << QStringLiteral("42") << QStringLiteral("42");
    QTest::newRow("error in time") << QStringLiteral("fail") << QStringLiteral("the answer failed");
    QTest::newRow("no answer") << QString() << QStringLiteral("gave up");
}

void TestAsync::withTimeoutAnswersOrGivesUp()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    Completer<QString> source;
    bool finished = false;
    auto waiting = settle(withTimeout(answerWhen(source, finished), 200ms, QStringLiteral("gave up")));
    if (!answer.isEmpty())
        source.complete(answer);
    const auto settled = test::waitFor(std::move(waiting));
    QString got;
    if (settled.ok())
        got = QString::number(*settled.value);
    else
        try {
            std::rethrow_exception(settled.failure);
        } catch (const StateError& error) {
            got = error.message();
        }
    QCOMPARE(got, outcome);
    // A task that outlived its limit is left to end, and its late answer goes nowhere.
    if (answer.isEmpty()) {
        QVERIFY(!finished);
        source.complete(QStringLiteral("7"));
        QTRY_VERIFY(finished);
    }
}

#include "tst_async.moc"
