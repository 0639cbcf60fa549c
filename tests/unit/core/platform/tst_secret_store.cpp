#include "core/platform/secret_store.h"
#include "support/test_support.h"

#include <QUuid>
#include <QtTest>

using namespace kestrune;

// The real protected storage: the Secret Service on the session bus that scripts/test starts.
class TestSecretStore : public QObject {
    Q_OBJECT

private slots:
    void writesReadsAndRemoves();
};

void TestSecretStore::writesReadsAndRemoves()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("No session bus: run through scripts/test, which starts one with a Secret Service.");
    auto store = createSystemSecretStore(QStringLiteral("KestruneTest"));
    const QString key = QStringLiteral("ondrava_session_token_%1").arg(QUuid::createUuid().toString(QUuid::Id128));

    // The daemon may take a moment to own its bus name.
    std::optional<QString> before;
    for (int attempt = 0;; ++attempt) {
        try {
            before = test::waitFor(store->read(key));
            break;
        } catch (const std::exception&) {
            if (attempt == 20)
                throw;
            QTest::qWait(250);
        }
    }
    QCOMPARE(before, std::nullopt);
    test::waitFor(store->write(key, QStringLiteral("tok-\u00e9-secret")));
    QCOMPARE(test::waitFor(store->read(key)), QStringLiteral("tok-\u00e9-secret"));
    test::waitFor(store->write(key, QString())); // an empty token is stored as such
    QCOMPARE(test::waitFor(store->read(key)), QString());
    test::waitFor(store->remove(key));
    QCOMPARE(test::waitFor(store->read(key)), std::nullopt);
    test::waitFor(store->remove(key)); // removing nothing is fine
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
