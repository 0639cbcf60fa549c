/*
 * Checks how the app's speech rate and language tags map to Qt's scale and locales, first as
 * static functions and then on a live engine, a part that is skipped if the engine has failed.
 */
#include "core/platform/qt_speech_engine.h"

#include <QtTest>

using namespace kestrune;

// The Qt text-to-speech behind the speech seam.
class TestQtSpeech : public QObject {
    Q_OBJECT

private slots:
    void rateScale_data();
    void rateScale();
    void languageAndRateReachTheEngine();
};

void TestQtSpeech::rateScale_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("qtRate");
    QTest::newRow("normal pace") << 0.5 << 0.0;
    // The scale maps 0..1 to -1..1 as 2 * rate - 1: 2 * 0.45 - 1 = -0.1. A rate of 1.7 would give
    // 2.4 and is held at 1.0.
    QTest::newRow("the dictionary's slower pace") << 0.45 << -0.1;
    QTest::newRow("slowest") << 0.0 << -1.0;
    QTest::newRow("fastest") << 1.0 << 1.0;
    QTest::newRow("beyond the scale") << 1.7 << 1.0;
}

void TestQtSpeech::rateScale()
{
    QFETCH(double, rate);
    QFETCH(double, qtRate);
    QVERIFY(qAbs(QtSpeechEngine::qtRateFor(rate) - qtRate) < 1e-9);
}

void TestQtSpeech::languageAndRateReachTheEngine()
{
    QCOMPARE(QtSpeechEngine::localeFor("en-GB"), QLocale(QLocale::English, QLocale::UnitedKingdom));
    QtSpeechEngine speech;
    audio::Voice& engine = speech.engine();
    if (engine.hasFailed())
        QSKIP("no text-to-speech engine on this machine");
    speech.setSpeechRate(0.45);
    QVERIFY(qAbs(engine.rate() - (-0.1)) < 1e-6);
    speech.setLanguage("en-US");
    // Engines differ in the voices they offer, so the locale is compared only if listed.
    if (engine.availableLocales().contains(QLocale(QLocale::English, QLocale::UnitedStates)))
        QCOMPARE(engine.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    speech.speak("hello");
    speech.stop();
}

QTEST_GUILESS_MAIN(TestQtSpeech)
#include "tst_qt_speech.moc"
