// The result screen's keys and the speaker followed by the take.
#include "features/shadow/assessment_result_screen.h"

#include "core/platform/audio_player.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "features/screen_services.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/speaker_studio.h"
#include "ui/key_list.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"

#include <QFileInfo>

namespace kestrune {

bool AssessmentResultScreen::_handleKey(int key)
{
    const bool recordingOnDisk = _inputs.recordingPath && QFileInfo(*_inputs.recordingPath).isFile();
    const AssessmentResultView view = deriveAssessmentResultView(_state, _inputs.segmentIndex, recordingOnDisk);
    if (!view.keysLive)
        return true; // leaving, or a sheet holds the screen: the keys wait
    const qint64 index = _inputs.segmentIndex;
    switch (key) {
    case Qt::Key_Space:
        if (view.hostPlaying || view.comparing)
            runDetached(_stopVoices(), QStringLiteral("Stop the speaker"));
        else if (view.hostVoiceAvailable)
            runDetached(_playHostSegment(), QStringLiteral("Play the host"));
        return true;
    case Qt::Key_R:
        runDetached(_reRecordSentence(), QStringLiteral("Record again"));
        return true;
    case Qt::Key_B:
        if (view.canCompare || view.comparing)
            runDetached(_playSpeakerThenMe(), QStringLiteral("Speaker, then me"));
        return true;
    case Qt::Key_Left:
        if (view.hasPrevious)
            runDetached(_goToSegment(index - 1), QStringLiteral("Previous segment"));
        return true;
    case Qt::Key_Right:
        if (!view.hasNext)
            return true;
        if (view.nextIsSummary)
            runDetached(_goToSummary(), QStringLiteral("Summary"));
        else
            runDetached(_goToSegment(index + 1), QStringLiteral("Next segment"));
        return true;
    case Qt::Key_Escape:
        _goToSegmentList();
        return true;
    case Qt::Key_Question:
        runDetached(_showKeys(), QStringLiteral("Keys"));
        return true;
    default:
        return false;
    }
}

QCoro::Task<void> AssessmentResultScreen::_stopVoices()
{
    QPointer<AssessmentResultScreen> self(this);
    co_await _studio->stop();
    if (!self)
        co_return;
    if (auto* host = _player->player()) {
        auto stopped = co_await settle(host->stopSegment());
        Q_UNUSED(stopped); // a page that no longer answers has stopped anyway
        if (!self)
            co_return;
    }
    _audio->stop();
    _state.userPlaying = false;
    _state.hostPlaying = false;
    _refresh();
}

QCoro::Task<void> AssessmentResultScreen::_playSpeakerThenMe()
{
    if (_studio->run() == SpeakerStudio::Run::SpeakerThenMe) {
        co_await _stopVoices();
        co_return;
    }
    const bool recordingOnDisk = _inputs.recordingPath && QFileInfo(*_inputs.recordingPath).isFile();
    if (!deriveAssessmentResultView(_state, _inputs.segmentIndex, recordingOnDisk).canCompare)
        co_return;
    QPointer<AssessmentResultScreen> self(this);
    _state.userPlaying = false;
    if (auto* host = _player->player())
        host->setNativeOverlayVisible(true);
    auto ran = co_await settle(_studio->playSpeakerThenMe(*_inputs.recordingPath));
    if (self && !ran.ok())
        _showNotice(QStringLiteral("Playback failed: ") + describeHttpError(ran.failure), NoticeHost::defaultDurationMs);
}

QCoro::Task<void> AssessmentResultScreen::_showKeys()
{
    QPointer<AssessmentResultScreen> self(this);
    co_await _stopVoices();
    if (!self)
        co_return;
    QList<KeyHelp> keys{
        {QStringLiteral("Space"), QStringLiteral("Play or stop the speaker")},
        {QStringLiteral("R"), QStringLiteral("Record the sentence again")},
        {QStringLiteral("B"), QStringLiteral("The speaker, then your take")},
        {QStringLiteral("←  →"), QStringLiteral("Previous or next segment")},
        {QStringLiteral("Esc"), QStringLiteral("Back to the segments")},
        {QStringLiteral("?"), QStringLiteral("This list")},
    };
    co_await showKeyList(this, _services.theme(), std::move(keys));
}

} // namespace kestrune
