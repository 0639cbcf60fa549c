// What the practice and result screens show, worked out from their state without widgets.
#include "features/shadow/assessment_result_view.h"
#include "features/shadow/segment_practice_view.h"

#include <QtTest>

using namespace kestrune;

// Checks two functions that turn plain state into what a screen displays:
// deriveSegmentPracticeView for the practice screen and deriveAssessmentResultView for the result
// screen. Helper builders give a fully loaded baseline, and table rows change a few fields of it
// to isolate one rule. The registered types travel through the data tables as QVariant, so QFETCH
// can hand them back to the matching check. Expectations that follow directly from the inputs are
// computed in the check itself, while the others sit in the row. No state is shared between slots
// apart from constants.
Q_DECLARE_METATYPE(SegmentPracticeState)
Q_DECLARE_METATYPE(PracticeTakeStatus)
Q_DECLARE_METATYPE(SegmentPracticePage)
Q_DECLARE_METATYPE(AssessmentResultState)

namespace {

// Baseline for a segment that is ready to practise. With the default count of 10 the valid indexes
// run from 0 to 9, so the rows use index 3 for a middle segment and 9 for the last one.
SegmentPracticeState loadedWith(std::optional<QString> line, std::optional<qint64> count = 10)
{
    SegmentPracticeState state;
    // A default-constructed state still counts as loading: the "loading" row passes one unchanged
    // and expects the Loading page, so this flag must be cleared first.
    state.loading = false;
    state.videoId = QStringLiteral("dQw4w9WgXcQ");
    state.startMs = 1000;
    state.endMs = 4000;
    state.referenceText = std::move(line);
    // An empty count means the episode length is not known. The view then can't tell which segment
    // is last, and hasNext is expected to be false.
    state.segmentCount = count;
    state.playerReady = true;
    return state;
}

// Ordinary speech, expected on screen word for word and open to recording, in contrast to the
// bracketed "[Music]" line used in the listen-only row.
const QString sentence = QStringLiteral("Walk through it, please.");

// Baseline for the result screen with the host player ready and a video present. Rows copy it and
// switch off one condition, so a changed expectation points to that condition.
AssessmentResultState resultState()
{
    AssessmentResultState state;
    state.current.pronunciationScore = 80;
    // Two words are needed so that word index 1, which resultWordsCarryPractice marks as
    // practised, exists in the attempt.
    state.current.words = {WordAssessment{}, WordAssessment{}};
    state.segmentCount = 10;
    state.videoId = QStringLiteral("dQw4w9WgXcQ");
    state.hostStartMs = 1000;
    state.hostEndMs = 4000;
    state.hostReady = true;
    return state;
}

} // namespace

class TestScreenViews : public QObject {
    Q_OBJECT
private slots:
    void practiceView_data()
    {
        QTest::addColumn<SegmentPracticeState>("state");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<PracticeTakeStatus>("take");
        QTest::addColumn<SegmentPracticePage>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shownSentence"); // empty: no sentence shown
        QTest::addColumn<bool>("scoreVisible");
        QTest::addColumn<bool>("waveform");
        QTest::addColumn<bool>("keysLive");
        QTest::addColumn<bool>("canRecord");
        QTest::addColumn<QString>("nextLabel");

        // The waveform is expected just for the recording status, while both busy statuses block a
        // new recording and disable the score action.
        const PracticeTakeStatus idle;
        const PracticeTakeStatus recording{true, false, false};
        const PracticeTakeStatus assessing{false, true, true};

        QTest::newRow("loading") << SegmentPracticeState{} << qint64(0) << idle << SegmentPracticePage::Loading
                                 << "Practice" << QString() << false << false << false << false << "Next";
        // Clearing loading and setting an error leads to the Failed page. The keys stay dead
        // there, and practiceView also checks that the error text is passed on unchanged.
        SegmentPracticeState failed;
        failed.loading = false;
        failed.error = QStringLiteral("Episode or segment not found");
        QTest::newRow("failed") << failed << qint64(0) << idle << SegmentPracticePage::Failed << "Practice" << QString()
                                << false << false << false << false << "Next";
        QTest::newRow("ready") << loadedWith(sentence) << qint64(3) << idle << SegmentPracticePage::Practice
                               << "Shadow this segment" << sentence << false << false << true << true << "Next";
        // A score from an earlier attempt is enough to show the score action, even though the
        // current take has none. The "assessing" row reuses this state to show that the action
        // stays visible but is disabled.
        SegmentPracticeState scored = loadedWith(sentence);
        scored.previousHasScore = true;
        QTest::newRow("previous scored") << scored << qint64(3) << idle << SegmentPracticePage::Practice
                                         << "Shadow this segment" << sentence << true << false << true << true << "Next";
        QTest::newRow("recording") << loadedWith(sentence) << qint64(3) << recording << SegmentPracticePage::Practice
                                   << "Shadow this segment" << sentence << false << true << true << false << "Next";
        QTest::newRow("assessing") << scored << qint64(3) << assessing << SegmentPracticePage::Practice
                                   << "Shadow this segment" << sentence << true << false << true << false << "Next";
        // A bracketed line turns the page into "Listen" and replaces the sentence with a fixed
        // text. The state has a score and the take is recording, yet score, waveform and record
        // action must all stay off, so listen-only outranks both.
        SegmentPracticeState music = loadedWith(QStringLiteral("[Music]"));
        music.currentHasScore = true;
        QTest::newRow("listen only") << music << qint64(3) << recording << SegmentPracticePage::Practice << "Listen"
                                     << practiceListenOnlyLine << false << false << true << false << "Next";
        // Index 9 of 10 segments is the last one (9 + 1 = 10), so the next action leads to the
        // summary instead of another segment.
        QTest::newRow("last segment") << loadedWith(sentence) << qint64(9) << idle << SegmentPracticePage::Practice
                                      << "Shadow this segment" << sentence << false << false << true << true << "Summary";
        // Same index as the row above but without a count: 9 can't be recognised as last, so the
        // label stays "Next".
        QTest::newRow("count unknown") << loadedWith(sentence, std::nullopt) << qint64(9) << idle
                                       << SegmentPracticePage::Practice << "Shadow this segment" << sentence << false
                                       << false << true << true << "Next";
        // While the screen is moving to another segment the keyboard shortcuts go dead, but
        // canRecord is still expected to be true. The two flags are independent.
        SegmentPracticeState leaving = loadedWith(sentence);
        leaving.navigating = true;
        QTest::newRow("leaving") << leaving << qint64(3) << idle << SegmentPracticePage::Practice
                                 << "Shadow this segment" << sentence << false << false << false << true << "Next";
    }

    void practiceView()
    {
        QFETCH(SegmentPracticeState, state);
        QFETCH(qint64, index);
        QFETCH(PracticeTakeStatus, take);
        SegmentPracticeInputs inputs;
        // The episode number appears in none of the expectations. Index and state decide what is
        // compared below.
        inputs.episodeId = 7;
        inputs.segmentIndex = index;
        const SegmentPracticeView view = deriveSegmentPracticeView(state, inputs, take);

        QTEST(view.page, "page");
        QTEST(view.title, "title");
        QFETCH(QString, shownSentence);
        // An empty expected sentence stands for a hidden one, so the text is compared just when
        // the view says it is visible.
        QCOMPARE(view.sentenceVisible, !shownSentence.isEmpty());
        if (view.sentenceVisible)
            QCOMPARE(view.sentence, shownSentence);
        QTEST(view.scoreVisible, "scoreVisible");
        // Visibility and enabling are separate rules: the row supplies scoreVisible, while
        // enabling depends solely on the take being idle.
        QCOMPARE(view.scoreEnabled, !take.recording && !take.assessing);
        QTEST(view.waveformVisible, "waveform");
        QTEST(view.keysLive, "keysLive");
        QTEST(view.canRecord, "canRecord");
        QTEST(view.nextLabel, "nextLabel");
        QCOMPARE(view.nextTip, view.nextLabel == QLatin1String("Summary") ? QStringLiteral("Summary (Right)")
                                                                          : QStringLiteral("Next segment (Right)"));
        QCOMPARE(view.errorText, state.error.value_or(QString()));
        QCOMPARE(view.showsPlayer, state.videoId.has_value());
        QCOMPARE(view.hasPrevious, index >= 1);
        // This depends on the count being known, not on the index. At index 9 of 10 it is still
        // true, because the action then opens the summary.
        QCOMPARE(view.hasNext, state.segmentCount.has_value());
        QCOMPARE(view.controls.recording, take.recording);
        QCOMPARE(view.controls.listenOnly, view.title == QLatin1String("Listen"));
    }

    // A take that failed to score: what the learner reads, whether Finish sends it again, and
    // whether Escape discards instead of leaving.
    void practiceTakeFailure_data()
    {
        QTest::addColumn<PracticeTakeStatus>("take");
        QTest::addColumn<QString>("failureText");
        QTest::addColumn<bool>("scoreAgain");
        QTest::addColumn<bool>("escapeDiscards");
        const QString why = QStringLiteral("The scoring server could not be reached.");
        QTest::newRow("nothing") << PracticeTakeStatus{} << QString() << false << false;
        QTest::newRow("recording") << PracticeTakeStatus{true, false, true} << QString() << false << true;
        QTest::newRow("failed, kept") << PracticeTakeStatus{false, false, true, why, true} << why << true << true;
        QTest::newRow("failed, refused") << PracticeTakeStatus{false, false, true, why, false} << why << false << true;
        QTest::newRow("scored again") << PracticeTakeStatus{false, true, true, why, false} << QString() << false << false;
        QTest::newRow("recording again") << PracticeTakeStatus{true, false, true, why, true} << QString() << false << true;
    }

    void practiceTakeFailure()
    {
        QFETCH(PracticeTakeStatus, take);
        SegmentPracticeInputs inputs;
        inputs.segmentIndex = 2;
        const SegmentPracticeView view = deriveSegmentPracticeView(loadedWith(sentence, 12), inputs, take);
        QTEST(view.failureText, "failureText");
        QTEST(view.controls.canScoreAgain, "scoreAgain");
        QTEST(view.escapeDiscards, "escapeDiscards");
        QCOMPARE(view.position, QStringLiteral("Segment 3 of 12"));
        // Whatever the take went through, Record is there once nothing records or scores.
        QCOMPARE(view.canRecord, !take.recording && !take.assessing);
    }

    // What S, L, A and B may do, and how the studio row shows the choices.
    void practiceStudio_data()
    {
        QTest::addColumn<SegmentPracticeState>("state");
        QTest::addColumn<PracticeTakeStatus>("take");
        QTest::addColumn<bool>("comparing");
        QTest::addColumn<bool>("canCycleRate");
        QTest::addColumn<bool>("rateAvailable");
        QTest::addColumn<bool>("canToggleAlong");
        QTest::addColumn<bool>("canCompare");
        QTest::addColumn<bool>("playShowsStop");

        const PracticeTakeStatus idle;
        const PracticeTakeStatus recording{true, false, false};
        SegmentPracticeState ready = loadedWith(sentence);
        ready.rateSupported = true;
        ready.hasKeptTake = true;
        QTest::newRow("ready with a take") << ready << idle << false << true << true << true << true << false;
        QTest::newRow("comparing") << ready << idle << true << true << true << true << true << true;
        QTest::newRow("recording") << ready << recording << false << false << true << false << false << false;
        SegmentPracticeState noTake = ready;
        noTake.hasKeptTake = false;
        QTest::newRow("no take yet") << noTake << idle << false << true << true << true << false << false;
        SegmentPracticeState oneSpeed = ready;
        oneSpeed.rateSupported = false;
        QTest::newRow("page at 1x only") << oneSpeed << idle << false << false << false << true << true << false;
        SegmentPracticeState notReady = ready;
        notReady.playerReady = false;
        notReady.rateSupported = false;
        QTest::newRow("player not ready: speed kept for later") << notReady << idle << false << true << true << true
                                                                << false << false;
        SegmentPracticeState music = loadedWith(QStringLiteral("[Music]"));
        music.rateSupported = true;
        music.hasKeptTake = true;
        QTest::newRow("listen only") << music << idle << false << true << true << false << false << false;
        SegmentPracticeState leaving = ready;
        leaving.navigating = true;
        QTest::newRow("leaving") << leaving << idle << false << false << true << false << false << false;
    }

    void practiceStudio()
    {
        QFETCH(SegmentPracticeState, state);
        QFETCH(PracticeTakeStatus, take);
        QFETCH(bool, comparing);
        PracticeStudio studio;
        studio.settings.rate = 0.75;
        studio.along = true;
        studio.comparing = comparing;
        const SegmentPracticeView view = deriveSegmentPracticeView(state, {7, 3, false}, take, studio);
        QTEST(view.canCycleRate, "canCycleRate");
        QTEST(view.studio.rateAvailable, "rateAvailable");
        QTEST(view.canToggleAlong, "canToggleAlong");
        QTEST(view.canCompare, "canCompare");
        QTEST(view.controls.hostPlaying, "playShowsStop");
        QCOMPARE(view.canChangeLoop, view.keysLive && !take.recording && !take.assessing);
        QCOMPARE(view.studio.rate, 0.75);
        QCOMPARE(view.studio.along, view.studio.alongAvailable);
        QCOMPARE(view.studio.compareEnabled, view.canCompare);
        QCOMPARE(view.studio.choicesEnabled, !take.recording && !state.navigating);
    }

    // The score action names the attempt it opens.
    void practiceScoreTip()
    {
        SegmentPracticeState state = loadedWith(sentence);
        state.previousHasScore = true;
        QCOMPARE(deriveSegmentPracticeView(state, {7, 3, false}, {}).scoreTip, QStringLiteral("View previous score"));
        // With both scores present the learner's current one wins. The earlier flag stays set on
        // purpose, so the check covers the precedence and not just a single flag.
        state.currentHasScore = true;
        QCOMPARE(deriveSegmentPracticeView(state, {7, 3, false}, {}).scoreTip, QStringLiteral("View your score"));
    }

    void resultView_data()
    {
        QTest::addColumn<AssessmentResultState>("state");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<bool>("recordingOnDisk");
        QTest::addColumn<bool>("player");
        QTest::addColumn<bool>("hostVoice");
        QTest::addColumn<bool>("userVoice");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("nextLabel");

        QTest::newRow("middle") << resultState() << qint64(4) << true << true << true << true << true << true << false
                                << "Next";
        // Two limits in one row: index 0 has nothing before it, and a missing recording file
        // disables the learner's voice. The host's voice is unaffected.
        QTest::newRow("first, no recording") << resultState() << qint64(0) << false << true << true << false << false
                                             << true << false << "Next";
        QTest::newRow("last") << resultState() << qint64(9) << true << true << true << true << true << true << false
                              << "Summary";
        // A host player that isn't ready yet is still shown, because it has to be on screen to
        // load. Its voice is just not available until then.
        AssessmentResultState loading = resultState();
        loading.hostReady = false;
        QTest::newRow("host loading") << loading << qint64(4) << true << true << false << true << true << true << false
                                      << "Next";
        // Two flags act on different fields here: hostRemoved takes the player away while the host
        // voice stays available, and navigating sets busy and blocks both directions, although
        // index 4 has neighbours on each side.
        AssessmentResultState removed = resultState();
        removed.hostRemoved = true;
        removed.navigating = true;
        QTest::newRow("leaving") << removed << qint64(4) << true << false << true << true << false << false << true
                                 << "Next";
        // Without a video there is neither a player nor a host voice, in contrast to the removed
        // player above. The learner's own recording still plays.
        AssessmentResultState noVideo = resultState();
        noVideo.videoId.reset();
        QTest::newRow("no video") << noVideo << qint64(4) << true << false << false << true << true << true << false
                                  << "Next";
    }

    void resultView()
    {
        QFETCH(AssessmentResultState, state);
        QFETCH(qint64, index);
        QFETCH(bool, recordingOnDisk);
        const AssessmentResultView view = deriveAssessmentResultView(state, index, recordingOnDisk);
        QTEST(view.showsPlayer, "player");
        // The identity includes the segment index and the host times, so moving from segment 4 to
        // 5 yields a different string even for the same video and range.
        if (view.showsPlayer)
            QCOMPARE(view.playerIdentity, QStringLiteral("yt-score-dQw4w9WgXcQ-1000-4000-108.0-%1").arg(index));
        QTEST(view.hostVoiceAvailable, "hostVoice");
        QTEST(view.userVoiceEnabled, "userVoice");
        QTEST(view.hasPrevious, "previous");
        QTEST(view.hasNext, "next");
        QTEST(view.navBusy, "busy");
        QTEST(view.nextLabel, "nextLabel");
        QCOMPARE(view.nextIsSummary, view.nextLabel == QLatin1String("Summary"));
    }

    // A practised word is marked on the board and the board shows the merged attempt.
    void resultWordsCarryPractice()
    {
        AssessmentResultState state = resultState();
        // The key is the word's position in the attempt, and the value is the file of that word's
        // take. Word 0 gets no entry and must stay unmarked.
        state.wordTakes.insert(1, QStringLiteral("/tmp/take-1.wav"));
        const AssessmentResultView view = deriveAssessmentResultView(state, 4, true);
        QCOMPARE(view.words.practised, QSet<int>{1});
        QCOMPARE(view.words.result, state.current);
    }
};

// Starts a core application without a GUI, so these tests run with no display. A test that creates
// a widget would need a different main macro.
QTEST_GUILESS_MAIN(TestScreenViews)
#include "tst_screen_views.moc"
