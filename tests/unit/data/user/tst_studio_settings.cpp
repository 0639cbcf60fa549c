// The studio choices: how the speed and the loop step, and how they are kept in the settings table.
#include "data/user/studio_settings.h"
#include "data/db/app_database.h"
#include "data/db/tables.h"
#include "support/test_support.h"

#include <QtTest>

using namespace kestrune;

class TestStudioSettings : public QObject {
    Q_OBJECT
private slots:
    void steps();
    void storedText_data();
    void storedText();
    void keptAndReadBack();
    void unreadableRowsGiveDefaults();
};

void TestStudioSettings::steps()
{
    QCOMPARE(nextStudioRate(0.5), 0.75);
    QCOMPARE(nextStudioRate(0.75), 1.0);
    QCOMPARE(nextStudioRate(1.0), 0.5);
    QCOMPARE(nextStudioRate(1.5), 1.0); // unknown: back to normal speed
    QCOMPARE(nextLoopMode(LoopMode::Once), LoopMode::Three);
    QCOMPARE(nextLoopMode(LoopMode::Three), LoopMode::UntilStopped);
    QCOMPARE(nextLoopMode(LoopMode::UntilStopped), LoopMode::Once);
    QCOMPARE(loopPlays(LoopMode::Once), std::optional<int>(1));
    QCOMPARE(loopPlays(LoopMode::Three), std::optional<int>(3));
    QCOMPARE(loopPlays(LoopMode::UntilStopped), std::nullopt);
    QCOMPARE(rateLabel(0.75), QStringLiteral("0.75×"));
    QCOMPARE(rateLabel(1.0), QStringLiteral("1×"));
}

void TestStudioSettings::storedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("rate"); // 0: not a speed on offer
    QTest::newRow("0.5") << "0.5" << 0.5;
    QTest::newRow("0.75") << "0.75" << 0.75;
    QTest::newRow("1") << "1" << 1.0;
    QTest::newRow("a speed not on offer") << "0.6" << 0.0;
    QTest::newRow("no number") << "fast" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestStudioSettings::storedText()
{
    QFETCH(QString, text);
    QFETCH(double, rate);
    const std::optional<double> parsed = StudioSettingsStore::parseRate(text);
    QCOMPARE(parsed.has_value(), rate > 0);
    if (parsed) {
        QCOMPARE(*parsed, rate);
        QCOMPARE(StudioSettingsStore::rateText(*parsed), text);
    }
    for (LoopMode loop : {LoopMode::Once, LoopMode::Three, LoopMode::UntilStopped})
        QCOMPARE(StudioSettingsStore::parseLoop(StudioSettingsStore::loopText(loop)), std::optional<LoopMode>(loop));
}

void TestStudioSettings::keptAndReadBack()
{
    test::TestFolder folder;
    AppDatabase db{folder.filePath(QStringLiteral("kestrune.sqlite"))};
    QCOMPARE(test::waitFor(StudioSettingsStore::read(db)), StudioSettings{});
    StudioSettings chosen;
    chosen.rate = 0.75;
    chosen.loop = LoopMode::UntilStopped;
    chosen.alongHintShown = true;
    test::waitFor(StudioSettingsStore::save(db, chosen));
    QCOMPARE(test::waitFor(StudioSettingsStore::read(db)), chosen);
    chosen.rate = 0.5;
    chosen.loop = LoopMode::Once;
    test::waitFor(StudioSettingsStore::save(db, chosen));
    QCOMPARE(test::waitFor(StudioSettingsStore::read(db)), chosen);
    QCOMPARE(test::waitFor(db.get(Select<AppSettings>())).size(), 3);
}

// Rows the program cannot read (edited, or from a later version) count as the defaults and
// leave the readable ones alone.
void TestStudioSettings::unreadableRowsGiveDefaults()
{
    test::TestFolder folder;
    AppDatabase db{folder.filePath(QStringLiteral("kestrune.sqlite"))};
    AppSettingPatch rate;
    rate.key = QString::fromLatin1(StudioSettingsStore::rateKey);
    rate.value = QStringLiteral("2.5");
    test::waitFor(db.insert<AppSettings>(rate, InsertMode::Replace));
    AppSettingPatch loop;
    loop.key = QString::fromLatin1(StudioSettingsStore::loopKey);
    loop.value = QStringLiteral("three");
    test::waitFor(db.insert<AppSettings>(loop, InsertMode::Replace));
    const StudioSettings read = test::waitFor(StudioSettingsStore::read(db));
    QCOMPARE(read.rate, 1.0);
    QCOMPARE(read.loop, LoopMode::Three);
    QVERIFY(!read.alongHintShown);
}

QTEST_GUILESS_MAIN(TestStudioSettings)
#include "tst_studio_settings.moc"
