// The Material kit, the shared practice controls, the score views and the level display.
#include "core/audio/audio_level_source.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/practice/score_views.h"
#include "ui/practice/shadow_mic_icon.h"
#include "support/test_support.h"
#include "ui/bottom_sheet.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"
#include "ui/text_field.h"
#include "ui/chip.h"
#include "ui/scroll_area.h"
#include "ui/tab_switcher.h"
#include "features/home/editor_pick_card.h"

#include "core/theme/app_theme.h"
#include "core/theme/score_bands.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"

#include <QApplication>
#include <QCursor>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace kestrune;

namespace {

// A level source the test drives by hand.
class ManualLevels : public AudioLevelSource {
public:
    void subscribeLevelReports(int intervalMs) override
    {
        // Counting up here and down on release gives a balance. Zero after a view is switched off
        // or destroyed means that it gave back what it took.
        ++subscribers;
        lastInterval = intervalMs;
    }
    void releaseLevelReports() override { --subscribers; }
    // The signal is sent whether or not there is a subscriber. That is how the tests show that an
    // idle view ignores reports, instead of merely not being sent them.
    void report(double dbfs) { emit levelReported(dbfs); }

    int subscribers = 0;
    int lastInterval = 0;
};

std::unique_ptr<QWidget> shownWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(480, 640);
    window->show();
    // A short turn of the event loop so that the show and layout events are handled before a test
    // sends clicks. The caller owns the window, and controls created inside it are deleted with
    // it.
    QTest::qWait(20);
    return window;
}

// Runs the task while the test acts on the window, then returns its value.
template <class T>
struct Pending {
    // Empty until the task has finished. Overlay results are optional themselves, so there are two
    // layers: the outer one says that the task ended, the inner one whether the user chose
    // something.
    std::optional<T> value;
    bool done = false;
};

template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    // Both parameters are taken by value, so the coroutine owns the task and a share of the
    // record. If a test ends early, a late result is still written to living memory.
    auto value = co_await task;
    // The value is stored before the flag is raised, so a test that sees `done` can read the value
    // at once.
    pending->value = std::move(value);
    pending->done = true;
}

template <class T>
std::shared_ptr<Pending<T>> track(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    // The task runs on its own while the test goes on to click and type. The test polls the
    // returned record; waiting for the task here would block the very input that is meant to
    // finish it.
    runDetached(settle(std::move(task), pending), QStringLiteral("test"));
    return pending;
}

} // namespace

class TestKit : public QObject {
    Q_OBJECT
private slots:
    void accuracyColours_data();
    void accuracyColours();
    void phonemeLabels_data();
    void phonemeLabels();
    void phonemeBarHeight_data();
    void phonemeBarHeight();
    void tileRoundsHalvesUp();

    void controlIsLiveOnlyWithEnabledAndAction_data();
    void controlIsLiveOnlyWithEnabledAndAction();
    void busyNavigationRowShowsOnlyItsSpinner();
    void navigationItemsFollowTheirFlags();
    void voiceRowLiveness();
    void chipAnswersTapAndLongPress();
    void micGlyphRedrawsOnlyOnColourChange();
    void chosenChipStandsOut();

    void waveformLevelMapping_data();
    void waveformLevelMapping();
    void waveformKeepsTheNewestForty();
    void waveformActiveSwitching();

    void sheetClosesWithItsValue();
    void sheetDismissedByTapOutsideOrDrag();
    void dialogActionsAndTapOutside();
    void waitingDialogIgnoresEscapeAndTaps();
    void overlayGoneCompletesWithNothing();
    void noticeDurationsAndReplacement();
    void textFieldEnterAndHiddenText();

    void everyControlTakesTheKeyboard_data();
    void everyControlTakesTheKeyboard();
    void focusRingStandsOutOnEveryFill();
    void clickFocusShowsNoRing();
    void hoverFollowsARelayout();
    void deleteConfirmationFocusesCancel();
    void thinScrollBarsHaveNoArrowsAndPageByTrack();
};

void TestKit::accuracyColours_data()
{
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<QRgb>("word");
    QTest::addColumn<QRgb>("phoneme");
    QTest::newRow("100") << 100.0 << QRgb(0xFF388E3C) << QRgb(0xFF43A047);
    QTest::newRow("85") << 85.0 << QRgb(0xFF388E3C) << QRgb(0xFF43A047);
    // The limits are exact and belong to the better band: 85 is green and 84.99 is not, although
    // both would print as 85. Words and phonemes share the limits but use different shades, so the
    // two columns are checked apart.
    QTest::newRow("84.99") << 84.99 << QRgb(0xFF8A5300) << QRgb(0xFFF57C00);
    QTest::newRow("55") << 55.0 << QRgb(0xFF8A5300) << QRgb(0xFFF57C00);
    QTest::newRow("54.99") << 54.99 << QRgb(0xFFD32F2F) << QRgb(0xFFE53935);
    QTest::newRow("0") << 0.0 << QRgb(0xFFD32F2F) << QRgb(0xFFE53935);
    // Every comparison with a not-a-number value is false, so such a score reaches the lowest band
    // and is painted red instead of passing for a good one.
    QTest::newRow("not a number") << std::nan("") << QRgb(0xFFD32F2F) << QRgb(0xFFE53935);
}

void TestKit::accuracyColours()
{
    QFETCH(double, accuracy);
    QFETCH(QRgb, word);
    QFETCH(QRgb, phoneme);
    QCOMPARE(_colorForAccuracy(accuracy).rgba(), word);
    QCOMPARE(phonemeColorForAccuracy(accuracy).rgba(), phoneme);
}

void TestKit::phonemeLabels_data()
{
    QTest::addColumn<QString>("phoneme");
    QTest::addColumn<QString>("label");
    // The blanks are removed first and the slashes put on afterwards, giving /AH/ and not / AH /.
    QTest::newRow("blanks around") << " AH " << "/AH/";
    QTest::newRow("already slashed") << "/t/" << "/t/";
    // A leading slash is enough to count as already marked. Nothing is added, so the label keeps
    // its missing end slash.
    QTest::newRow("slash at start only") << " /θ" << "/θ";
    QTest::newRow("empty") << "" << "?";
    // Blanks and tabs alone count as empty. The question mark keeps the column from having no
    // label.
    QTest::newRow("blank") << " \t " << "?";
}

void TestKit::phonemeLabels()
{
    QFETCH(QString, phoneme);
    QFETCH(QString, label);
    QCOMPARE(PhonemeCompareRow::displayPhoneme(phoneme), label);
    // The column is built from the raw text and must arrive at the same label as the row's
    // function, so the two views cannot drift apart. The 50 is an accuracy that plays no part in
    // the label.
    PhonemeColumn column({phoneme, 50});
    QCOMPARE(column.label(), label);
}

void TestKit::phonemeBarHeight_data()
{
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<double>("height");
    QTest::newRow("0") << 0.0 << 12.0;
    // The bar grows in a straight line from 12 to 56 pixels: 12 + 44 × 50 / 100 = 34. The lowest
    // score still has a visible bar.
    QTest::newRow("50") << 50.0 << 34.0;
    QTest::newRow("100") << 100.0 << 56.0;
    // Scores outside 0 to 100 are held at the ends. Without the clamp, 150 would give 12 + 66 = 78
    // pixels and break out of the space for the bar.
    QTest::newRow("150 clamps") << 150.0 << 56.0;
    QTest::newRow("-10 clamps") << -10.0 << 12.0;
}

void TestKit::phonemeBarHeight()
{
    QFETCH(double, accuracy);
    QFETCH(double, height);
    QCOMPARE(PhonemeColumn::barHeight(accuracy), height);
}

void TestKit::tileRoundsHalvesUp()
{
    // A half goes up: 86.5 gives 87. Rounding halves to the nearest even number would give 86, and
    // would turn the 0.5 below into 0.
    QCOMPARE(wholeScoreText(86.5), QStringLiteral("87"));
    QCOMPARE(wholeScoreText(86.49), QStringLiteral("86"));
    QCOMPARE(wholeScoreText(0.5), QStringLiteral("1"));
    ScoreTile tile(QStringLiteral("Accuracy"), 71.5, false);
    // The tile has to use the same rounding, so 71.5 is shown as 72.
    QCOMPARE(tile.findChild<QLabel*>(QStringLiteral("scoreTileValue"))->text(), QStringLiteral("72"));
    QCOMPARE(tile.findChild<QLabel*>(QStringLiteral("scoreTileLabel"))->text(), QStringLiteral("Accuracy"));
}

void TestKit::controlIsLiveOnlyWithEnabledAndAction_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("withAction");
    QTest::addColumn<bool>("live");
    // Live means both at once. The rows cover the whole truth table, so neither condition alone
    // can make a control answer.
    QTest::newRow("enabled with action") << true << true << true;
    QTest::newRow("enabled, no action") << true << false << false;
    QTest::newRow("action, not enabled") << false << true << false;
    QTest::newRow("neither") << false << false << false;
}

void TestKit::controlIsLiveOnlyWithEnabledAndAction()
{
    QFETCH(bool, enabled);
    QFETCH(bool, withAction);
    QFETCH(bool, live);
    auto window = shownWindow();
    int runs = 0;
    auto* circle = new LabeledCircleAction(QStringLiteral("Play"), QStringLiteral("play_arrow"), VoicePalette::host(), 64,
                                           12, window.get());
    auto* nav = new NavCircleAction(QStringLiteral("Next"), QStringLiteral("arrow_forward"), window.get());
    // Moved down so that the two controls do not lie on top of each other in the window.
    nav->move(0, 120);
    for (LiveButton* control : {static_cast<LiveButton*>(circle), static_cast<LiveButton*>(nav)}) {
        control->resize(control->sizeHint());
        control->show();
        if (withAction)
            control->setAction([&runs] { ++runs; });
        control->setActionEnabled(enabled);
        // The state is read after the action and the enabled flag have both been set, since either
        // one alone leaves the control dead.
        QCOMPARE(control->isLive(), live);
        QTest::mouseClick(control, Qt::LeftButton);
        control->setFocus();
        // The click and the space key are two ways to run the action, and there are two controls,
        // which makes the 4 runs expected for a live pair.
        QTest::keyClick(control, Qt::Key_Space);
    }
    // The count is read after the press feedback time has passed, with 50 ms to spare, so a run
    // that comes late is counted, also in the rows that expect none.
    QTest::qWait(ButtonBase::pressFeedbackMs + 50);
    QCOMPARE(runs, live ? 4 : 0);
}

void TestKit::busyNavigationRowShowsOnlyItsSpinner()
{
    auto window = shownWindow();
    auto* row = new SegmentNavActionRow(window.get());
    row->resize(420, 80);
    row->show();
    SegmentNavInputs in;
    in.hasPrevious = true;
    in.hasNext = true;
    // The same empty action goes to all three items, so that nothing but the busy flag can explain
    // why they disappear.
    in.onPrevious = in.onList = in.onNext = [] {};
    row->setInputs(in);
    QVERIFY(row->nextItem()->isVisible());
    QVERIFY(!row->spinner()->isVisible());
    // The whole set of inputs is handed over again with one flag changed. While busy, the spinner
    // takes the place of the three items, so a second press cannot start another move.
    in.busy = true;
    row->setInputs(in);
    QVERIFY(row->spinner()->isVisible());
    QCOMPARE(row->spinner()->width(), 28);
    for (NavCircleAction* item : {row->previousItem(), row->listItem(), row->nextItem()})
        QVERIFY(!item->isVisible());
}

void TestKit::navigationItemsFollowTheirFlags()
{
    // The row is never shown. Liveness depends on the inputs and not on visibility, so no window
    // is needed.
    SegmentNavActionRow row;
    SegmentNavInputs in;
    in.onPrevious = in.onList = in.onNext = [] {};
    in.hasPrevious = false; // first segment
    // An unknown count is treated like having no next segment, so the item stays off even though
    // it has an action.
    in.hasNext = false;     // count not known yet
    in.nextLabel = QStringLiteral("Summary");
    row.setInputs(in);
    QVERIFY(!row.previousItem()->isLive());
    // The way back to the list has no flag of its own; its action alone makes it live.
    QVERIFY(row.listItem()->isLive());
    QVERIFY(!row.nextItem()->isLive());
    // The owner can rename the next item, for instance to Summary after the last segment. The
    // label changes even while the item is not live.
    QCOMPARE(row.nextItem()->text(), QStringLiteral("Summary"));
    QCOMPARE(row.listItem()->text(), QStringLiteral("Back to segments"));
}

void TestKit::voiceRowLiveness()
{
    VoiceControlRow row;
    VoiceControlInputs in;
    // With just this action given, the row shows what a missing action does: the other two
    // controls are drawn but do not answer.
    in.onReRecord = [] {};
    row.setInputs(in);
    QVERIFY(!row.hostVoice()->isLive()); // no host-voice action from the owner
    QVERIFY(!row.userVoice()->isLive());
    QVERIFY(row.reRecord()->isLive());
    QCOMPARE(row.hostVoice()->label(), QStringLiteral("Original voice"));
    QCOMPARE(row.hostVoice()->iconName(), QStringLiteral("play_arrow"));
    QCOMPARE(row.userVoice()->iconName(), QStringLiteral("equalizer"));

    in.onHostVoice = [] {};
    in.onUserVoice = [] {};
    // The learner's voice needs this flag as well as its action, as there may be nothing recorded
    // to play.
    in.userVoiceEnabled = true;
    in.hostPlaying = true;
    in.userPlaying = true;
    row.setInputs(in);
    QVERIFY(row.hostVoice()->isLive());
    QVERIFY(row.userVoice()->isLive());
    // Playing changes both the label and the icon of the host voice. The icons of the two voices
    // differ while idle and are the same while playing.
    QCOMPARE(row.hostVoice()->label(), QStringLiteral("Playing…"));
    QCOMPARE(row.hostVoice()->iconName(), QStringLiteral("volume_up"));
    QCOMPARE(row.userVoice()->iconName(), QStringLiteral("volume_up"));
    QCOMPARE(row.reRecord()->label(), QStringLiteral("Re-record"));
    auto* glyph = row.reRecord()->findChild<ShadowMicIcon*>();
    QVERIFY(glyph);
    // The glyph takes 44 % of the circle: 0.44 × 56 = 24.64 pixels.
    QCOMPARE(glyph->side(), 0.44 * 56);
    QCOMPARE(glyph->color(), VoicePalette::learner().foreground);

    // A custom glyph fades with its control.
    in.onReRecord = nullptr;
    row.setInputs(in);
    QVERIFY(!row.reRecord()->isLive());
    // Removing the action turns the control off, and the glyph goes to black at 26 % opacity. It
    // is a widget with a colour of its own, so the control has to pass the change on; otherwise it
    // would look live while it is dead.
    QCOMPARE(glyph->color(), QColor::fromRgbF(0, 0, 0, 0.26f));
}

void TestKit::chipAnswersTapAndLongPress()
{
    auto window = shownWindow();
    int taps = 0;
    int longPresses = 0;
    const QColor fg = _colorForAccuracy(90);
    auto* chip = new WordScoreChip(QStringLiteral("weather"), fg, fg, true, [&] { ++taps; }, [&] { ++longPresses; },
                                   window.get());
    chip->resize(chip->sizeHint());
    chip->show();
    QVERIFY(chip->findChildren<QWidget*>().isEmpty()); // one target: the glyph is painted, not a child
    // A tap in the chip's empty corner counts.
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(2, chip->height() - 2));
    // The click was two pixels from the left and bottom edges. The whole rectangle of the chip is
    // the target, not just the word in it.
    QCOMPARE(taps, 1);
    QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(4, 4));
    // Held 150 ms beyond the limit, with the event loop running so that the long-press timer can
    // fire while the button is still down.
    QTest::qWait(ButtonBase::longPressMs + 150);
    QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(longPresses, 1);
    QCOMPARE(taps, 1); // the release after a long press is not also a tap
}

// The chosen chip of a row is plainly the chosen one: its fill against its neighbours' ground
// has a contrast of at least 3:1.
void TestKit::chosenChipStandsOut()
{
    auto window = shownWindow();
    auto* chosen = new Chip(QStringLiteral("0.75×"), window.get());
    auto* other = new Chip(QStringLiteral("1×"), window.get());
    chosen->setSelected(true);
    for (Chip* chip : {chosen, other}) {
        chip->resize(chip->sizeHint());
        chip->show();
    }
    other->move(chosen->width() + 8, 0);
    const QImage picture = window->grab().toImage();
    // A point inside each chip, clear of its label and its outline.
    const QColor fill = picture.pixelColor(chosen->geometry().topLeft() + QPoint(4, chosen->height() / 2));
    const QColor ground = picture.pixelColor(other->geometry().topLeft() + QPoint(4, other->height() / 2));
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double a = luminance(fill), b = luminance(ground);
    const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1 against %2: %3:1").arg(fill.name(), ground.name()).arg(contrast)));
}

void TestKit::micGlyphRedrawsOnlyOnColourChange()
{
    auto window = shownWindow();
    auto* glyph = new ShadowMicIcon(24, Qt::red, window.get());
    glyph->show();
    glyph->repaint();
    const int first = glyph->renderCount();
    // repaint() draws at once, without waiting for the event loop, so the count can be read
    // straight after it.
    QCOMPARE(first, 1);
    glyph->repaint();
    // Setting the colour it already has must not throw the finished glyph away. Otherwise each
    // update of the controls would draw it again for nothing.
    glyph->setColor(Qt::red);
    glyph->repaint();
    QCOMPARE(glyph->renderCount(), first);
    glyph->setColor(Qt::blue);
    glyph->repaint();
    // Exactly one more: the new colour is rendered once and then kept like the first.
    QCOMPARE(glyph->renderCount(), first + 1);
}

void TestKit::waveformLevelMapping_data()
{
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("level");
    QTest::newRow("-60") << -60.0 << 0.0;
    QTest::newRow("-50") << -50.0 << 0.0;
    // The scale runs in a straight line from -50 dB to 0 dB: (-25 + 50) / 50 = 0.5. Values outside
    // are held at 0 and 1, so -60 is as silent as -50 and +3 no louder than 0.
    QTest::newRow("-25") << -25.0 << 0.5;
    QTest::newRow("0") << 0.0 << 1.0;
    QTest::newRow("+3") << 3.0 << 1.0;
}

void TestKit::waveformLevelMapping()
{
    QFETCH(double, dbfs);
    QFETCH(double, level);
    QCOMPARE(RecordingWaveform::levelForDbfs(dbfs), level);
    RecordingWaveform view(nullptr, false, 56);
    // Silence still draws a 4-pixel dot; the loudest line is 85 % of the height.
    QCOMPARE(view.lineLength(RecordingWaveform::levelForDbfs(dbfs)), std::max(level * 56 * 0.85, 4.0));
}

void TestKit::waveformKeepsTheNewestForty()
{
    ManualLevels source;
    RecordingWaveform view(&source, true, 56);
    QCOMPARE(source.subscribers, 1);
    // The interval the view asks for is 80 ms, which sets how fast the bars move along.
    QCOMPARE(source.lastInterval, 80);
    source.report(-50);
    source.report(-25);
    source.report(0);
    QList<qreal> bars = view.slotLevels();
    QCOMPARE(bars.size(), 40);
    // New levels come in at the right. With three reports, 40 - 3 = 37 slots in front have no
    // level yet and are drawn at 0.08, so the row is full from the first moment.
    QCOMPARE(bars.mid(37), (QList<qreal>{0.0, 0.5, 1.0}));
    QCOMPARE(bars.mid(0, 37), QList<qreal>(37, 0.08));

    for (int i = 0; i < 38; ++i)
        source.report(-25);
    // 3 + 38 = 41 reports have come in, one more than fits.
    QCOMPARE(view.levels().size(), 40); // 41 reports: the oldest (-50) is gone
    // The second report, at -25 dB, has moved to the front now that the -50 one has dropped out.
    QCOMPARE(view.levels().first(), 0.5);
    QCOMPARE(view.levels().at(38), 0.5);
    QCOMPARE(view.levels().at(0), 0.5);
}

void TestKit::waveformActiveSwitching()
{
    ManualLevels source;
    auto view = std::make_unique<RecordingWaveform>(&source, false, 88);
    QCOMPARE(source.subscribers, 0);
    source.report(0);
    QVERIFY(view->levels().isEmpty()); // idle views do not listen

    // The view subscribes at the moment it turns active, not when it is given the source. The
    // recorder is not asked for levels while nobody shows them.
    view->setInputs(&source, true);
    QCOMPARE(source.subscribers, 1);
    source.report(0);
    source.report(0);
    QCOMPARE(view->levels().size(), 2);

    view->setInputs(&source, false);
    QCOMPARE(source.subscribers, 0);
    // Turning it off empties the bars as well: all 40 slots are back at the resting height, so an
    // old take does not stay on screen.
    QCOMPARE(view->slotLevels(), QList<qreal>(40, 0.08));
    source.report(0);
    QVERIFY(view->levels().isEmpty());

    view->setInputs(&source, true);
    QVERIFY(view->levels().isEmpty()); // a new take starts from an empty list
    // One report after the restart gives a list of one. Had the two earlier reports been kept,
    // they would stand in front of it.
    source.report(-25);
    QCOMPARE(view->levels(), QList<qreal>{0.5});

    view.reset();
    QCOMPARE(source.subscribers, 0); // removal ends the subscription
    source.report(0);                // and a late report reaches nobody
}

void TestKit::sheetClosesWithItsValue()
{
    auto window = shownWindow();
    // Created without a parent, because the sheet it is handed to takes it in. The handler finds
    // its overlay by searching upwards from the content, so it does not need to know the sheet.
    auto* content = new QPushButton(QStringLiteral("Choose"));
    QObject::connect(content, &QPushButton::clicked, content,
                     [content] { ModalOverlay::containing(content)->closeWith(QStringLiteral("chosen")); });
    auto pending = track(BottomSheet::present(window.get(), content));
    QTest::qWait(50);
    // The sheet must stay open by itself. This check also shows that the result below comes from
    // the click.
    QVERIFY(!pending->done);
    QTest::mouseClick(content, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
    // The arrow goes through the outer layer, the finished task, and value() through the inner
    // one, the user's choice. What closeWith was given arrives unchanged.
    QCOMPARE(pending->value->value(), QVariant(QStringLiteral("chosen")));
    // Polled, because the sheet leaves the window some time after its result has been delivered.
    QTRY_VERIFY(!window->findChild<BottomSheet*>());
}

void TestKit::sheetDismissedByTapOutsideOrDrag()
{
    auto window = shownWindow();
    {
        auto* sheet = new BottomSheet(window.get(), new QLabel(QStringLiteral("Word")));
        auto pending = track(sheet->result());
        // Gives the sheet time to slide into place. A click or a drag before that could hit
        // something other than what it is aimed at.
        QTest::qWait(300);
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10)); // the scrim above the sheet
        QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
        // The task has ended but carries no value: the sheet was dismissed and nothing was chosen.
        QVERIFY(!pending->value->has_value());
    }
    {
        auto* content = new QLabel(QStringLiteral("Tall"));
        auto* sheet = new BottomSheet(window.get(), content, BottomSheet::Height::Tall);
        auto pending = track(sheet->result());
        QTest::qWait(300);
        auto* panel = sheet->findChild<QWidget*>(QStringLiteral("bottomSheetPanel"));
        // The tall kind takes at least 85 % of the window: 640 × 0.85 = 544 pixels, however little
        // its content needs.
        QVERIFY(panel->height() >= int(window->height() * 0.85));
        auto* handle = sheet->findChild<QWidget*>(QStringLiteral("dragHandle"));
        // A short drag springs back; a long one closes with nothing.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
        // 30 pixels downwards, far less than half the panel. The pause after the release gives a
        // wrong closing time to happen.
        QTest::mouseMove(handle, QPoint(10, 40));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 40));
        QTest::qWait(50);
        QVERIFY(!pending->done);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
        // Half the height of the panel, at least 272 pixels here, is far enough to count as
        // pulling the sheet away.
        QTest::mouseMove(handle, QPoint(10, 10 + panel->height() / 2));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 10 + panel->height() / 2));
        QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
        QVERIFY(!pending->value->has_value());
    }
}

void TestKit::dialogActionsAndTapOutside()
{
    auto window = shownWindow();
    // The second entry of an action is the value the dialog returns when its button is pressed,
    // false for Cancel and true for Delete.
    const QList<DialogAction> actions = {{QStringLiteral("Cancel"), false},
                                         {QStringLiteral("Delete"), true, MaterialButton::Kind::Filled}};
    auto* dialog = new Dialog(window.get(), QStringLiteral("Delete?"), QStringLiteral("It goes for good."), actions);
    auto pending = track(dialog->result());
    QTest::mouseClick(dialog->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
    QCOMPARE(pending->value->value(), QVariant(true));

    auto* second = new Dialog(window.get(), QStringLiteral("Delete?"), QStringLiteral("It goes for good."), actions);
    auto outside = track(second->result());
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(QTest::qWaitFor([&] { return outside->done; }, slowMachineMs));
    // A tap outside gives no value, which is not the same as the false of Cancel. A caller has to
    // treat the missing value as a refusal too.
    QVERIFY(!outside->value->has_value());
}

void TestKit::waitingDialogIgnoresEscapeAndTaps()
{
    auto window = shownWindow();
    auto* underneath = new QPushButton(QStringLiteral("Add"), window.get());
    underneath->show();
    int pressed = 0;
    QObject::connect(underneath, &QPushButton::clicked, underneath, [&pressed] { ++pressed; });
    // The page below starts with the focus. If the dialog did not take it away, the space key
    // would press this button again and add the video twice.
    underneath->setFocus();
    auto* waiting = new WaitingDialog(window.get(), QStringLiteral("Adding the video…"));
    auto pending = track(waiting->result());
    QTest::qWait(50);
    // The keyboard cannot reach the page under the dialog either.
    for (int i = 0; i < 3; ++i) {
        // The window may have no focused widget at all; the key then goes to the dialog. Three
        // rounds of Tab and Space would walk out of the dialog if its focus were not kept in.
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : waiting, Qt::Key_Tab);
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : waiting, Qt::Key_Space);
    }
    QVERIFY(window->focusWidget() != underneath);
    QCOMPARE(pressed, 0);
    QTest::keyClick(waiting, Qt::Key_Escape);
    QTest::mouseClick(waiting, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(100);
    // Escape and a tap outside close the other dialogs but not this one. The work it stands for is
    // still running, so the owner ends it with finish().
    QVERIFY(!pending->done);
    QVERIFY(waiting->isVisible());
    waiting->finish();
    QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
    QTRY_VERIFY(!window->findChild<WaitingDialog*>());
}

void TestKit::overlayGoneCompletesWithNothing()
{
    auto window = shownWindow();
    auto pending = track(Dialog::ask(window.get(), QStringLiteral("Leave?"), QString(), {{QStringLiteral("OK"), 1}}));
    // The dialog is destroyed with its window and without an answer. Its task must still complete,
    // with no value, or the code waiting for it would never go on.
    window.reset(); // the window closes under the dialog
    QVERIFY(QTest::qWaitFor([&] { return pending->done; }, slowMachineMs));
    QVERIFY(!pending->value->has_value());
}

void TestKit::noticeDurationsAndReplacement()
{
    auto window = shownWindow();
    NoticeHost* host = NoticeHost::of(window.get());
    QCOMPARE(NoticeHost::of(window.get()), host); // one host per window
    // Counts how often a notice is reported as hidden in the whole test, so a timer left over from
    // a replaced notice would show up in the total.
    QSignalSpy hidden(host, &NoticeHost::noticeHidden);

    QElapsedTimer timer;
    timer.start();
    host->showNotice(QStringLiteral("Short"), 300);
    QVERIFY(host->isShowing());
    QCOMPARE(host->currentText(), QStringLiteral("Short"));
    QVERIFY(hidden.wait(2000));
    // Ten milliseconds less than asked for are allowed, because a coarse Qt timer may fire
    // slightly early.
    QVERIFY2(timer.elapsed() >= 290, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!host->isShowing());

    // A new notice replaces the one on display and brings its own duration.
    host->showNotice(QStringLiteral("First"), 200);
    host->showNotice(QStringLiteral("Second"), 800);
    QCOMPARE(host->currentText(), QStringLiteral("Second"));
    // 400 ms is past the 200 of the first notice and short of the 800 of the second. Still being
    // on display shows that the first timer was stopped or ignored.
    QTest::qWait(400);
    QVERIFY(host->isShowing());
    host->hideCurrent();
    QVERIFY(!host->isShowing());
    // Together with the 400 ms before, 900 ms have now passed since the second notice was shown,
    // more than its own 800.
    QTest::qWait(500);
    // One report for the short notice and one for the pair that followed.
    QCOMPARE(hidden.count(), 2); // the removed notice's time-out fires nothing later
}

void TestKit::textFieldEnterAndHiddenText()
{
    auto window = shownWindow();
    // Focus moves between the fields are checked below, and Qt keeps them reliable in the active
    // window.
    QApplication::setActiveWindow(window.get());
    auto* email = new OutlinedTextField(QStringLiteral("Email"), window.get());
    auto* password = new OutlinedTextField(QStringLiteral("Password"), window.get());
    password->move(0, 80);
    email->show();
    password->show();
    // Enter in the first field moves on to the second instead of submitting, while the second one
    // has a submit action and runs that.
    email->setNextField(password);
    int submits = 0;
    password->setSubmitAction([&] { ++submits; });
    password->setObscured(true);
    QVERIFY(password->isTextHidden());

    QTest::keyClicks(email->lineEdit(), QStringLiteral("a@b.c"));
    QTest::keyClick(email->lineEdit(), Qt::Key_Return);
    QCOMPARE(window->focusWidget(), password->lineEdit());
    QTest::keyClicks(password->lineEdit(), QStringLiteral("secret"));
    // Key_Enter is the one on the number pad and Key_Return, used above, the main one. Both have
    // to work.
    QTest::keyClick(password->lineEdit(), Qt::Key_Enter);
    QCOMPARE(submits, 1);
    QCOMPARE(password->text(), QStringLiteral("secret"));

    auto* toggle = password->findChild<QAbstractButton*>(QStringLiteral("textVisibilityToggle"));
    // The eye button changes how the text is shown and not the text; the second click hides it
    // again.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!password->isTextHidden());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(password->isTextHidden());

    password->setEnabled(false);
    QTest::keyClicks(password->lineEdit(), QStringLiteral("x"));
    // The typed x is lost: a disabled field takes no keys, and what was in it stays.
    QCOMPARE(password->text(), QStringLiteral("secret"));
}


namespace {

// Every kind of clickable control of the kit, built live inside `parent`.
ButtonBase* makeControl(const QString& kind, QWidget* parent)
{
    // The kind is a plain string so that it can serve as the row name of the test too. The new
    // control belongs to the parent, and the caller must not delete it.
    if (kind == QLatin1String("filled button"))
        return new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Save"), parent);
    if (kind == QLatin1String("text button"))
        return new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Cancel"), parent);
    if (kind == QLatin1String("icon button"))
        return new IconButton(QStringLiteral("close"), QStringLiteral("Close"), parent);
    if (kind == QLatin1String("chip"))
        return new Chip(QStringLiteral("Filter"), parent);
    // The tab is part of a switcher, so its parent is the switcher and not the widget passed in.
    // The test has to place the switcher in the layout instead of the tab.
    if (kind == QLatin1String("tab"))
        return (new TwoTabSwitcher(QStringLiteral("Log in"), QStringLiteral("Register"), parent))->tab(1);
    if (kind == QLatin1String("word chip"))
        return new WordScoreChip(QStringLiteral("weather"), _colorForAccuracy(60), wordChipFill(60), false, [] {}, [] {},
                                 parent);
    if (kind == QLatin1String("labelled circle")) {
        auto* control = new LabeledCircleAction(QStringLiteral("Play"), QStringLiteral("play_arrow"), VoicePalette::host(),
                                                56, 11, parent);
        // Without an action this control would not be live, and a control that is not live does
        // not take the focus.
        control->setAction([] {});
        return control;
    }
    if (kind == QLatin1String("navigation item")) {
        auto* control = new NavCircleAction(QStringLiteral("Next"), QStringLiteral("arrow_forward"), parent);
        control->setAction([] {});
        return control;
    }
    if (kind == QLatin1String("round control"))
        return new RoundControl(48, AppTheme::light().colors.primary, QStringLiteral("stop"), Qt::white, [] {}, parent);
    if (kind == QLatin1String("record button"))
        return new ShadowMicButton([] {}, parent);
    if (kind == QLatin1String("pick card"))
        return new EditorPickCard({QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("Pick"), QStringLiteral("A title")}, AppTheme::light(), parent);
    // A name that matches none of the kinds gives null, and the test stops at its check instead of
    // passing without having tried anything.
    return nullptr;
}

} // namespace

void TestKit::everyControlTakesTheKeyboard_data()
{
    QTest::addColumn<QString>("kind");
    // These names must match the strings in makeControl letter for letter. A new kind of control
    // needs an entry in both places.
    for (const char* kind : {"filled button", "text button", "icon button", "chip", "tab", "word chip", "labelled circle",
                             "navigation item", "round control", "record button", "pick card"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestKit::everyControlTakesTheKeyboard()
{
    QFETCH(QString, kind);
    auto window = shownWindow();
    auto* layout = new QVBoxLayout(window.get());
    auto* before = new QPushButton(QStringLiteral("before"), window.get());
    layout->addWidget(before);
    ButtonBase* control = makeControl(kind, window.get());
    QVERIFY(control);
    // For a tab this is the switcher around it; for the other kinds it is the control itself.
    QWidget* placed = control->parentWidget() == window.get() ? control : control->parentWidget();
    layout->addWidget(placed);
    layout->addStretch(1);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    if (kind == QLatin1String("tab"))
        qobject_cast<TwoTabSwitcher*>(placed)->tab(0)->setEnabled(false); // Tab lands on the second tab

    // Tab reaches it, and the picture shows where the focus is.
    before->setFocus(Qt::OtherFocusReason);
    QTest::qWait(20);
    // The picture without focus is taken first, in the same window and size, so the focus mark is
    // the one thing that can differ later.
    const QImage unfocused = control->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(control->hasFocus());
    // Having the focus is not enough: the control must also know that it came by key, since that
    // is what decides whether the ring is drawn.
    QVERIFY(control->keyboardFocus());
    QVERIFY2(control->grab().toImage() != unfocused, "no visible focus");

    // Space and Enter each activate it once.
    QSignalSpy clicks(control, &QAbstractButton::clicked);
    QTest::keyClick(control, Qt::Key_Space);
    // Checked after each key, so a key that fired twice could not make up for one that did not
    // fire.
    QTRY_COMPARE(clicks.size(), 1);
    QTest::keyClick(control, Qt::Key_Return);
    QTRY_COMPARE(clicks.size(), 2);

    // A control that is not live takes neither the focus nor the keys.
    control->setEnabled(false);
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QTest::qWait(20);
    QVERIFY(!control->hasFocus());
    QTest::keyClick(control, Qt::Key_Space);
    QTest::keyClick(control, Qt::Key_Return);
    // Waits for the press feedback time, so an activation that runs late would still be counted.
    // The total stays at the two from above.
    QTest::qWait(ButtonBase::pressFeedbackMs);
    QCOMPARE(clicks.size(), 2);
}

// Whatever a focused control is filled with, one of the ring's two lines stands at least 3:1
// against it.
void TestKit::focusRingStandsOutOnEveryFill()
{
    const AppTheme& theme = AppTheme::light();
    const ColorScheme& c = theme.colors;
    // The colours of the theme come first and those of the voices, score bands and word chips are
    // added below. A colour that a new control is filled with has to be added here to be covered.
    QList<QColor> fills = {c.primary, c.primaryContainer, c.secondary, c.secondaryContainer, c.tertiary,
                           c.tertiaryContainer, c.error, c.errorContainer, c.surface, c.surfaceVariant,
                           c.surfaceContainerLowest, c.surfaceContainerLow, c.surfaceContainer, c.surfaceContainerHigh,
                           c.surfaceContainerHighest, c.outline, c.outlineVariant, c.inverseSurface, c.inversePrimary,
                           theme.elements.scoreDisc, theme.elements.unreachableBand, theme.elements.scorerMissingBand};
    for (const VoicePalette& voice : {VoicePalette::host(), VoicePalette::learner()})
        fills << voice.fill << voice.border;
    for (const ScoreBands* bands : {&ScoreBands::badge(), &ScoreBands::wordChip(), &ScoreBands::phoneme()})
        for (const ScoreBand* band : {&bands->good, &bands->fair, &bands->poor})
            fills << band->fill;
    for (double accuracy : {20.0, 60.0, 95.0})
        fills << wordChipFill(accuracy);
    // Taken by copy, since a translucent fill is replaced by its mixture before it is measured.
    for (QColor fill : fills) {
        // A translucent fill is seen over the page.
        if (fill.alphaF() < 1) {
            const double a = fill.alphaF();
            // Plain mixing, channel by channel: a black fill at 0.25 over a white page gives 0 ×
            // 0.25 + 1 × 0.75 = 0.75. Contrast formulas ignore opacity, so the raw colour would
            // give a ratio nobody sees.
            fill = QColor::fromRgbF(fill.redF() * a + c.surface.redF() * (1 - a), fill.greenF() * a + c.surface.greenF() * (1 - a),
                                    fill.blueF() * a + c.surface.blueF() * (1 - a));
        }
        // The ring has a light and a dark line side by side, so the better of the two counts. No
        // single colour could stand out from pale and dark fills alike.
        const double best = std::max(AppTheme::contrastRatio(theme.elements.focusRingOuter, fill),
                                     AppTheme::contrastRatio(theme.elements.focusRingInner, fill));
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("%1: %2").arg(fill.name()).arg(best)));
    }
    // The two ends of the scale check the formula itself. The relative luminances 1 and 0 give (1
    // + 0.05) / (0 + 0.05) = 21, and a colour against itself gives 1.
    QCOMPARE(AppTheme::contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(AppTheme::contrastRatio(c.surface, c.surface), 1.0);
}

void TestKit::clickFocusShowsNoRing()
{
    auto window = shownWindow();
    auto* layout = new QVBoxLayout(window.get());
    auto* before = new QPushButton(QStringLiteral("before"), window.get());
    auto* button = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Save"), window.get());
    layout->addWidget(before);
    layout->addWidget(button);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    // The ring must be there first; otherwise its absence after the click would prove nothing.
    QTRY_VERIFY(button->keyboardFocus());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->hasFocus());
    // The button keeps the focus through the click and loses the ring, so the last way it was
    // reached decides, not the first.
    QVERIFY(!button->keyboardFocus());

    // After a click, focus that Qt moves on by itself (a focused page hides) shows no ring.
    auto* next = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Next"), window.get());
    layout->addWidget(next);
    QTest::mouseClick(before, Qt::LeftButton);
    // Hiding the focused widget makes Qt hand the focus on without a key or a click. Which of the
    // two others gets it is left open, and neither may show a ring after mouse use.
    before->hide();
    QTRY_VERIFY(button->hasFocus() || next->hasFocus());
    QVERIFY(!button->keyboardFocus() && !next->keyboardFocus());
}

void TestKit::hoverFollowsARelayout()
{
    auto window = shownWindow();
    auto* button = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Row"), window.get());
    button->setGeometry(20, 20, 120, 40);
    button->show();
    // The real pointer is placed over the middle of the button, 60 of 120 and 20 of 40 pixels, and
    // is not moved again.
    QCursor::setPos(button->mapToGlobal(QPoint(60, 20)));
    QTRY_VERIFY(button->hovered());
    // The control moves away from a mouse that stays still: no leave event comes.
    button->move(20, 300);
    // Checked without polling: the control works its hover state out again as part of being moved.
    // 280 pixels down is well clear of the 40 pixel high button.
    QVERIFY(!button->hovered());
    // And back under it: hovered again, still without the mouse moving.
    button->move(20, 20);
    QVERIFY(button->hovered());
}

void TestKit::deleteConfirmationFocusesCancel()
{
    auto window = shownWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* dialog = new Dialog(window.get(), QStringLiteral("Delete this episode?"), QStringLiteral("It goes for good."),
                              {{QStringLiteral("Cancel"), false, MaterialButton::Kind::Text, true},
                               {QStringLiteral("Delete"), true, MaterialButton::Kind::Filled}});
    auto result = dialog->result();
    QTRY_VERIFY(dialog->actionButton(QStringLiteral("Cancel"))->hasFocus());
    QTest::keyClick(dialog->actionButton(QStringLiteral("Cancel")), Qt::Key_Return);
    const auto value = test::waitFor(std::move(result));
    // Enter on Cancel is an answer, so there is a value and it is false. A dismissed dialog would
    // have no value at all.
    QVERIFY(value.has_value());
    QCOMPARE(value->toBool(), false);
}

QTEST_MAIN(TestKit)
void TestKit::thinScrollBarsHaveNoArrowsAndPageByTrack()
{
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = themedScrollArea(&window);
    // Created without a parent because setWidget gives it to the scroll area, which deletes it.
    auto* page = new QWidget;
    page->setMinimumHeight(800); // four viewports tall
    scroll->setWidget(page);
    layout->addWidget(scroll);
    window.show();
    // Ranges and sizes of the bar are worked out when the window is laid out, so reading them
    // before it is exposed would give meaningless numbers.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    QCOMPARE(bar->width(), size::scrollBar);

    QStyleOptionSlider option;
    // Filled by hand from the bar's public values, as the function that does this inside
    // QScrollBar is protected. The style works out the handle from these numbers, so leaving one
    // out would give a rectangle for another bar.
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    QStyle* style = bar->style();
    // An empty rectangle for both line buttons means that the style gives them no room, and the
    // track runs the full length of the bar.
    QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
    QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).isEmpty());
    // The handle's share of the track is the page's share of the content, from the top.
    const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    QCOMPARE(handle.top(), 0);
    // The window is 200 pixels high and the page 800, so the handle covers a quarter, about 50.
    // One pixel either way is left for rounding.
    QVERIFY2(qAbs(handle.height() - bar->height() / 4) <= 1, qPrintable(QString::number(handle.height())));

    // The track's far end pages down: no arrow button sits there.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
    // The click lands two pixels above the bottom end, far below the handle. From the top the bar
    // must move by one page, not by a single line as an arrow would do it.
    QTRY_COMPARE(bar->value(), bar->pageStep());
}

#include "tst_kit.moc"
