#include "features/shadow/practice_take.h"

#include "core/audio/safe_stop_recorder.h"
#include "core/audio/take_level.h"
#include "core/audio/wav_format.h"
#include "core/platform/audio_recorder.h"
#include "core/platform/microphone_advice.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/with_timeout.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "core/util/file_replace.h"
#include "core/util/pending_work.h"
#include "core/util/recording_paths.h"
#include "core/util/reference_text_sanitize.h"
#include "data/api/backend_client.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "ui/notice_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace kestrune {

const QString PracticeTake::microphoneBlockedText = kestrune::microphoneBlockedText();
const QString PracticeTake::noSpeechText = QStringLiteral("We didn't hear you. Check your microphone and try again.");
const QString PracticeTake::notConfiguredText =
    QStringLiteral("Azure Speech is not configured. Set AZURE_SPEECH_KEY in server/.env and restart the backend.");

namespace {

// What scoring needs; all of it lives as long as the program, not as long as a screen.
struct ScoringDeps {
    BackendClient* client;
    PodcastRepository* repo;
    StudyProgressService* progress;
    std::shared_ptr<const Paths> paths;
};

// Copies the take beside the segment's saved recording, under a name that is not yet its own.
QString stageRecording(const Paths& paths, const QString& take, qint64 episodeId, qint64 segmentIndex)
{
    if (!QDir().mkpath(recordingsDirectory(paths)))
        throw StateError(QStringLiteral("Cannot create the recordings folder %1.").arg(recordingsDirectory(paths)));
    const QString staged = partFilePath(segmentRecordingFilePath(paths, episodeId, int(segmentIndex)));
    if (QFileInfo::exists(staged) && !QFile::remove(staged))
        throw StateError(QStringLiteral("Cannot write the recording to %1.").arg(staged));
    if (!QFile::copy(take, staged)) {
        // A copy cut short (a full disk, a size limit) leaves a part behind.
        QFile::remove(staged);
        throw StateError(QStringLiteral("Cannot save the recording to %1.").arg(staged));
    }
    return staged;
}

// A seam for the crash tests, never set in normal runs: with KESTRUNE_HOLD_ATTEMPT_SAVE naming a
// gate file that exists, a save whose recording is already copied writes "<gate>.held" and waits
// while the gate stays, so a test can kill the program between the copy and the insert.
QCoro::Task<void> holdWhileGated()
{
    const QString gate = qEnvironmentVariable("KESTRUNE_HOLD_ATTEMPT_SAVE");
    if (gate.isEmpty() || !QFileInfo::exists(gate))
        co_return;
    QFile held(gate + QStringLiteral(".held"));
    if (held.open(QIODevice::WriteOnly))
        held.close();
    while (QFileInfo::exists(gate)) {
        Completer<bool> tick;
        QTimer::singleShot(50, QCoreApplication::instance(), [tick]() mutable { tick.complete(true); });
        const bool ticked = co_await tick;
        Q_UNUSED(ticked);
    }
}

// Scores a stopped take and keeps it. Touches no screen, so it runs to the end when the
// screen closes meanwhile: a score that counts in the statistics always has its attempt.
// The take is staged beside the saved recording, the attempt and the day's statistics are
// committed together, and only then does the staged file replace the saved one; a failure at
// any step leaves the previous attempt and its recording as they were. Absent when the
// segment is gone.
QCoro::Task<std::optional<AssessmentRouteArgs>> scoreAndKeep(ScoringDeps deps, qint64 episodeId, qint64 segmentIndex,
                                                            QString take, std::chrono::milliseconds limit)
{
    auto segment = co_await deps.repo->getSegmentByEpisodeAndIndex(episodeId, segmentIndex);
    if (!segment)
        co_return std::nullopt;
    const qint64 segmentId = segment->id;
    const QString text = sanitizeReferenceText(segment->referenceText);
    auto result = co_await withTimeout(deps.client->assess(take, text), limit,
                                       QStringLiteral("Scoring timed out. Check that the backend is running."));
    QString staged;
    try {
        staged = stageRecording(*deps.paths, take, episodeId, segmentIndex);
    } catch (const StateError& e) {
        throw TakeNotSaved(e.message());
    }
    co_await holdWhileGated();
    const QString saved = segmentRecordingFilePath(*deps.paths, episodeId, int(segmentIndex));
    auto committed = co_await settle(deps.progress->commitSessionScore(
        result.pronunciationScore, [&](SqlSession& s) { PodcastRepository::insertAttempt(s, result, segmentId); }));
    if (!committed.ok()) {
        QFile::remove(staged);
        throw TakeNotSaved(describeHttpError(committed.failure));
    }
    replaceFile(staged, saved);
    // The reminder is the platform's business and may take seconds: it never holds up the result.
    if (*committed.value)
        runDetached(deps.progress->requestReminderFrom(**committed.value), QStringLiteral("Practice reminder request"));
    AssessmentRouteArgs args;
    args.result = std::make_shared<const AssessResult>(result);
    args.recordingPath = saved;
    co_return args;
}

// Why a stopped take is not worth scoring.
struct TakeProblem {
    enum Kind { Empty, Unreadable, NoSpeech } kind;
    QString text;
};

// What is wrong with a stopped take, or nothing when it is worth scoring.
std::optional<TakeProblem> takeProblem(const QString& take)
{
    const QFileInfo file(take);
    if (!file.isFile() || file.size() < PracticeTake::minimumTakeBytes)
        return TakeProblem{TakeProblem::Empty, QStringLiteral("Recording file is empty. Try Record again.")};
    QByteArray samples;
    try {
        samples = wav::readSamples(take);
    } catch (const StateError& error) {
        return TakeProblem{TakeProblem::Unreadable, error.message()};
    }
    if (!TakeLevel::measure(samples).speechHeard())
        return TakeProblem{TakeProblem::NoSpeech, PracticeTake::noSpeechText};
    return std::nullopt;
}

} // namespace

PracticeTake::PracticeTake(ScreenServices& services, QObject* parent)
    : QObject(parent), _services(services), _recorder(services.platform().createRecorder())
{
    connect(_recorder.get(), &AudioRecorder::takeFailed, this, &PracticeTake::_takeFailed);
    _limitTimer.setSingleShot(true);
    connect(&_limitTimer, &QTimer::timeout, this, [this] {
        if (_recording)
            emit limitReached();
    });
}

std::chrono::milliseconds PracticeTake::takeLimitFor(qint64 segmentMs)
{
    const auto fits = std::chrono::milliseconds(std::max<qint64>(0, segmentMs)) + takeLimitMargin;
    return std::min(fits, defaultTakeLimit);
}

PracticeTake::~PracticeTake()
{
    _recorder->dispose();
}

QCoro::Task<void> PracticeTake::start()
{
    if (_starting || _assessing)
        co_return;
    _starting = true;
    QPointer<PracticeTake> self(this);
    const auto previousTake = _takePath;
    auto outcome = co_await settle(_startSteps());
    if (!self)
        co_return;
    _starting = false;
    // A take that never started is no take: the record label keeps what it showed.
    if (!outcome.ok() && !_recording)
        _takePath = previousTake;
    if (!outcome.ok())
        emit noticeRequested(QStringLiteral("Record failed: ") + describeHttpError(outcome.failure),
                             NoticeHost::defaultDurationMs);
    emit changed();
}

QCoro::Task<void> PracticeTake::_startSteps()
{
    QPointer<PracticeTake> self(this);
    QPointer<AudioRecorder> recorder(_recorder.get());
    const auto granted = co_await recorder->hasPermission();
    if (!self)
        co_return;
    if (!granted) {
        emit noticeRequested(microphoneBlockedText, microphoneBlockedNoticeMs);
        co_return;
    }
    if (_beforeStart) {
        auto beforeStart = _beforeStart;
        co_await beforeStart();
        if (!self)
            co_return;
    }
    bool active = _recording;
    if (!active) {
        active = co_await recorder->isRecording();
        if (!self)
            co_return;
    }
    if (active) {
        // The old take leaves the flow; a failure to end it does not stop the new one.
        auto stopped = co_await settle(safeStopRecorder(*recorder));
        Q_UNUSED(stopped);
        if (!self)
            co_return;
        _recording = false;
        emit changed();
    }
    const Platform& platform = _services.platform();
    const QString path = segmentTakePath(*platform.paths, *platform.clock);
    // A new take replaces a kept one that failed.
    if (_failure && _takePath)
        QFile::remove(*_takePath);
    _failure.reset();
    _takePath = path;
    co_await recorder->start(path);
    if (!self)
        co_return;
    _askReadinessAhead();
    emit noticeCleared();
    _recording = true;
    _limitTimer.start(_takeLimit);
    emit changed();
}

QCoro::Task<void> PracticeTake::finishAndAssess(qint64 episodeId, qint64 segmentIndex)
{
    if (!_recording || !_takePath || _checking || _assessing)
        co_return;
    QPointer<PracticeTake> self(this);
    QPointer<AudioRecorder> recorder(_recorder.get());
    const QString take = *_takePath;

    // A failed readiness request is no answer: scoring goes ahead.
    _checking = true;
    if (!_readiness)
        _askReadinessAhead();
    const auto asked = *_readiness;
    auto readiness = co_await asked;
    if (!self)
        co_return;
    _checking = false;
    if (readiness.ok() && !readiness.value->azureSpeechConfigured) {
        // Asked again at the next Finish: the server may be set up meanwhile.
        _readiness.reset();
        emit noticeRequested(notConfiguredText, notConfiguredNoticeMs);
        co_return;
    }
    // A restart during the check made a new take; score the one that records now.
    if (!_recording || _takePath != take)
        co_return;

    _assessing = true;
    emit changed();
    // Scoring leaves the microphone alone, so it need not wait for the device to settle.
    auto stopped = co_await settle(safeStopRecorder(*recorder, recorderStopLimit, StopTail::skip));
    if (!self)
        co_return;
    if (!stopped.ok()) {
        _assessing = false;
        emit noticeRequested(QStringLiteral("Stop recording failed: ") + textForm(stopped.failure),
                             NoticeHost::defaultDurationMs);
        emit changed();
        co_return;
    }
    _recording = false;
    _limitTimer.stop();
    emit changed();
    const bool still = co_await recorder->isRecording();
    if (!self)
        co_return;
    if (still) {
        auto again = co_await settle(safeStopRecorder(*recorder));
        Q_UNUSED(again);
        if (!self)
            co_return;
    }

    // A take with no voice in it is not scored and replaces nothing: the previous attempt stays.
    if (const auto problem = takeProblem(take)) {
        _assessing = false;
        _takePath.reset();
        if (problem->kind == TakeProblem::NoSpeech) {
            emit noticeRequested(noSpeechText, NoticeHost::defaultDurationMs);
            emit changed();
        } else {
            failAssessment(std::make_exception_ptr(StateError(problem->text)));
        }
        co_return;
    }

    co_await _score(episodeId, segmentIndex, take);
}

QCoro::Task<void> PracticeTake::scoreAgain(qint64 episodeId, qint64 segmentIndex)
{
    if (!canScoreAgain() || _recording || _checking)
        co_return;
    co_await _score(episodeId, segmentIndex, *_takePath);
}

QCoro::Task<void> PracticeTake::_score(qint64 episodeId, qint64 segmentIndex, QString take)
{
    QPointer<PracticeTake> self(this);
    const ScoringDeps deps{&_services.backendClient(), &_services.repository(), &_services.progressService(),
                           _services.platform().paths};
    _assessing = true;
    _failure.reset();
    emit noticeCleared();
    emit changed();
    // Held while the take is scored and saved, so closing the window waits for the attempt.
    PendingWork::Token working = _services.pendingWork().hold();
    auto outcome = co_await settle(scoreAndKeep(deps, episodeId, segmentIndex, take, _scoringLimit));
    working.reset();
    if (!self)
        co_return; // saved already; only the view and the navigation are skipped
    _assessing = false;
    if (!outcome.ok()) {
        _failure = classifyTakeFailure(outcome.failure);
        qWarning("kestrune: scoring the take failed: %s", qPrintable(describeHttpError(outcome.failure)));
        emit changed();
        co_return;
    }
    emit changed();
    if (*outcome.value)
        emit scored(**outcome.value);
}

QCoro::Task<void> PracticeTake::discard()
{
    QPointer<PracticeTake> self(this);
    _limitTimer.stop();
    const std::optional<QString> take = _takePath;
    const bool wasRecording = _recording;
    _recording = false;
    _failure.reset();
    _takePath.reset();
    emit changed();
    if (wasRecording) {
        QPointer<AudioRecorder> recorder(_recorder.get());
        auto stopped = co_await settle(safeStopRecorder(*recorder, recorderStopLimit, StopTail::skip));
        Q_UNUSED(stopped); // a take that will not stop is still not sent
        if (!self)
            co_return;
    }
    if (take && !_assessing)
        QFile::remove(*take);
}

QCoro::Task<void> PracticeTake::stopIfActive()
{
    QPointer<AudioRecorder> recorder(_recorder.get());
    const bool active = co_await recorder->isRecording();
    if (!recorder || !active)
        co_return;
    auto stopped = co_await settle(safeStopRecorder(*recorder));
    Q_UNUSED(stopped);
}

void PracticeTake::_askReadinessAhead()
{
    Completer<Settled<BackendReadiness>> answer;
    _readiness = answer;
    auto ask = [](BackendClient* client, Completer<Settled<BackendReadiness>> answer) -> QCoro::Task<void> {
        auto settled = co_await settle(client->fetchReadiness());
        answer.complete(settled);
    };
    runDetached(ask(&_services.backendClient(), answer), QStringLiteral("Ask whether scoring is set up"));
}

void PracticeTake::failAssessment(std::exception_ptr failure)
{
    _assessing = false;
    _recording = false;
    _limitTimer.stop();
    emit noticeRequested(QStringLiteral("Assessment failed: ") + describeHttpError(failure), NoticeHost::defaultDurationMs);
    emit changed();
}

void PracticeTake::reset()
{
    _recording = false;
    _assessing = false;
    _limitTimer.stop();
    _takePath.reset();
    _failure.reset();
    emit changed();
}

void PracticeTake::_takeFailed(const QString& message)
{
    // The recorder has ended the take and removed its file.
    if (!_recording)
        return;
    _recording = false;
    _limitTimer.stop();
    _takePath.reset();
    emit noticeRequested(QStringLiteral("Record failed: ") + describeHttpError(std::make_exception_ptr(StateError(message))),
                         NoticeHost::defaultDurationMs);
    emit changed();
}

} // namespace kestrune
