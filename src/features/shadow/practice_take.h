#pragma once

#include "core/util/async.h"
#include "data/api/backend_records.h"
#include "features/shadow/assessment_route_args.h"
#include "features/shadow/take_failure.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AudioRecorder;
class ScreenServices;

// One segment's takes: starts and restarts recording, and finishes a take by scoring it,
// adding it to the day's statistics, keeping the recording and storing the attempt. Owns the
// recorder; announces its flags with changed() and what the learner should read with
// noticeRequested(). Once scoring has an answer, the attempt and the recording are saved even
// when the owner is gone meanwhile, and the program waits for that before it ends. A take
// whose scoring fails is kept with its failure, to be sent again or discarded.
class PracticeTake : public QObject {
    Q_OBJECT
public:
    explicit PracticeTake(ScreenServices& services, QObject* parent = nullptr);
    ~PracticeTake() override;

    AudioRecorder* recorder() const { return _recorder.get(); }
    bool isRecording() const { return _recording; }
    bool isAssessing() const { return _assessing; }
    const std::optional<QString>& takePath() const { return _takePath; }
    // Why the kept take has no score, while it waits to be sent again or discarded.
    const std::optional<TakeFailure>& failure() const { return _failure; }
    bool canScoreAgain() const { return _failure && kestrune::canScoreAgain(_failure->kind) && _takePath && !_assessing; }

    // Runs before a take starts, to silence the host's segment.
    void setBeforeStart(std::function<QCoro::Task<void>()> beforeStart) { _beforeStart = std::move(beforeStart); }
    void setScoringLimit(std::chrono::milliseconds limit) { _scoringLimit = limit; }
    // The longest a take may record; limitReached() is announced when a take gets there.
    void setTakeLimit(std::chrono::milliseconds limit) { _takeLimit = limit; }
    std::chrono::milliseconds takeLimit() const { return _takeLimit; }

    // Starts a take, ending one that records. A second request while one is starting is dropped.
    QCoro::Task<void> start();
    // Scores the current take of this segment; ignored while not recording, while the
    // readiness check of an earlier request runs, and while scoring.
    QCoro::Task<void> finishAndAssess(qint64 episodeId, qint64 segmentIndex);
    // Sends the kept take whose scoring failed once more.
    QCoro::Task<void> scoreAgain(qint64 episodeId, qint64 segmentIndex);
    // Ends a take that records, or forgets a kept take that failed: nothing is sent or saved.
    QCoro::Task<void> discard();
    // Ends a take that records, ignoring a failure; the recording flag is left as it is.
    QCoro::Task<void> stopIfActive();
    // What a failure after the take stopped leaves: nothing recording or scoring, and no take
    // when the take was empty.
    void failAssessment(std::exception_ptr failure);
    // A new segment: no take, nothing recording or scoring.
    void reset();

    static constexpr std::chrono::milliseconds defaultScoringLimit{180000};
    static constexpr std::chrono::milliseconds defaultTakeLimit{60000};
    // A take may run this much longer than its segment, and never past defaultTakeLimit.
    static constexpr std::chrono::milliseconds takeLimitMargin{10000};
    static std::chrono::milliseconds takeLimitFor(qint64 segmentMs);
    static constexpr qint64 minimumTakeBytes = 100;
    static constexpr int microphoneBlockedNoticeMs = 8000;
    static constexpr int notConfiguredNoticeMs = 6000;
    static const QString microphoneBlockedText;
    static const QString notConfiguredText;
    static const QString noSpeechText;

signals:
    void changed();
    void noticeRequested(const QString& text, int durationMs);
    void noticeCleared();
    // A take was scored and kept: open the result.
    void scored(const AssessmentRouteArgs& args);
    // The take has recorded as long as it may.
    void limitReached();

private:
    QCoro::Task<void> _startSteps();
    QCoro::Task<void> _score(qint64 episodeId, qint64 segmentIndex, QString take);
    void _takeFailed(const QString& message);
    void _askReadinessAhead();

    ScreenServices& _services;
    std::unique_ptr<AudioRecorder> _recorder;
    std::function<QCoro::Task<void>()> _beforeStart;
    std::chrono::milliseconds _scoringLimit = defaultScoringLimit;
    std::chrono::milliseconds _takeLimit = defaultTakeLimit;
    QTimer _limitTimer;
    bool _recording = false;
    bool _assessing = false;
    bool _starting = false;
    bool _checking = false;
    std::optional<QString> _takePath;
    std::optional<TakeFailure> _failure;
    // Asked when a take starts, so Finish need not wait for the answer.
    std::optional<Completer<Settled<BackendReadiness>>> _readiness;
};

} // namespace kestrune
