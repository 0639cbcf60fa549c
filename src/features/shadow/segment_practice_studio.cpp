// The practice screen's studio: the speaker's speed and loop, recording along with the speaker,
// the speaker followed by the latest take, and the list of keys.
#include "features/shadow/segment_practice_screen.h"

#include "core/platform/audio_player.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "features/screen_services.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/speaker_studio.h"
#include "ui/key_list.h"
#include "ui/notice_host.h"

namespace kestrune {

const QString SegmentPracticeScreen::takeDiscardedText = QStringLiteral("Take discarded: nothing was sent or saved.");
const QString SegmentPracticeScreen::alongHintText =
    QStringLiteral("Along works best with headphones: the microphone should hear only you.");

PracticeStudio SegmentPracticeScreen::_studioView() const
{
    PracticeStudio studio;
    studio.settings = _studioSettings;
    studio.along = _along;
    if (_studio) {
        studio.speakerRunning = _studio->run() == SpeakerStudio::Run::Speaker;
        studio.comparing = _studio->run() == SpeakerStudio::Run::SpeakerThenMe;
    }
    return studio;
}

QCoro::Task<void> SegmentPracticeScreen::_loadStudioSettings()
{
    QPointer<SegmentPracticeScreen> self(this);
    const int edits = _studioEdits;
    auto read = co_await settle(StudioSettingsStore::read(_services.database()));
    // Unreadable settings leave the defaults; a choice made meanwhile stays.
    if (!self || !read.ok() || edits != _studioEdits)
        co_return;
    _studioSettings = *read.value;
    runDetached(_player->setPlaybackRate(_studioSettings.rate), QStringLiteral("Set the speed"));
    _refresh();
}

void SegmentPracticeScreen::_saveStudioSettings()
{
    ++_studioEdits;
    runDetached(StudioSettingsStore::save(_services.database(), _studioSettings), QStringLiteral("Keep the studio choices"));
}

void SegmentPracticeScreen::_chooseRate(double rate)
{
    _studioSettings.rate = rate;
    _saveStudioSettings();
    runDetached(_player->setPlaybackRate(rate), QStringLiteral("Set the speed"));
    _refresh();
}

void SegmentPracticeScreen::_chooseLoop(LoopMode loop)
{
    _studioSettings.loop = loop;
    _saveStudioSettings();
    _refresh();
}

void SegmentPracticeScreen::_setAlong(bool on)
{
    _along = on;
    if (on && !_studioSettings.alongHintShown) {
        _studioSettings.alongHintShown = true;
        _saveStudioSettings();
        _showNotice(alongHintText, NoticeHost::defaultDurationMs);
    }
    _refresh();
}

// Record in Along: the take starts, then the speaker with it; the take ends by itself a moment
// after the speaker's segment unless Finish, Stop or another take came first.
QCoro::Task<void> SegmentPracticeScreen::_recordAlong()
{
    QPointer<SegmentPracticeScreen> self(this);
    const int run = ++_alongRun;
    co_await _take->start();
    if (!self || run != _alongRun || !_take->isRecording())
        co_return;
    auto played = co_await settle(_player->playToEnd());
    if (!self || run != _alongRun)
        co_return;
    if (!played.ok() || !*played.value) {
        _showNotice(QStringLiteral("The speaker could not play: record on, and finish when you are done."),
                    NoticeHost::defaultDurationMs);
        co_return;
    }
    co_await sleepAtLeast(alongTail);
    if (!self || run != _alongRun || !_take->isRecording())
        co_return;
    co_await _take->finishAndAssess(_inputs.episodeId, _inputs.segmentIndex);
}

QCoro::Task<void> SegmentPracticeScreen::_finishTake()
{
    QPointer<SegmentPracticeScreen> self(this);
    if (!_take->isRecording()) {
        // The same take once more, after its scoring failed.
        if (_take->canScoreAgain())
            co_await _take->scoreAgain(_inputs.episodeId, _inputs.segmentIndex);
        co_return;
    }
    // An Along take ends here, and the speaker with it.
    ++_alongRun;
    if (_state.hostPlaying || _studio->isRunning()) {
        co_await _stopSegmentPlayback();
        if (!self)
            co_return;
    }
    co_await _take->finishAndAssess(_inputs.episodeId, _inputs.segmentIndex);
}

QCoro::Task<void> SegmentPracticeScreen::_discardTake()
{
    QPointer<SegmentPracticeScreen> self(this);
    const bool wasRecording = _take->isRecording();
    // An Along take goes with its speaker.
    ++_alongRun;
    if (wasRecording && (_state.hostPlaying || _studio->isRunning())) {
        co_await _stopSegmentPlayback();
        if (!self)
            co_return;
    }
    co_await _take->discard();
    if (!self)
        co_return;
    if (wasRecording)
        _showNotice(takeDiscardedText, NoticeHost::defaultDurationMs);
}

void SegmentPracticeScreen::_onTakeLimit()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(_take->takeLimit()).count();
    _showNotice(QStringLiteral("The take stopped at %1 s, the longest this segment allows, and is being scored.").arg(seconds),
                NoticeHost::defaultDurationMs);
    runDetached(_finishTake(), QStringLiteral("Finish and score"));
}

QCoro::Task<void> SegmentPracticeScreen::_playSpeakerThenMe()
{
    if (_studio->run() == SpeakerStudio::Run::SpeakerThenMe) {
        co_await _stopSegmentPlayback();
        co_return;
    }
    if (!deriveSegmentPracticeView(_state, _inputs, _takeStatus(), _studioView()).canCompare)
        co_return;
    const auto take = existingSegmentRecordingPath(*_services.platform().paths, _inputs.episodeId, int(_inputs.segmentIndex));
    if (!take) {
        _state.hasKeptTake = false;
        _refresh();
        co_return;
    }
    QPointer<SegmentPracticeScreen> self(this);
    auto ran = co_await settle(_studio->playSpeakerThenMe(*take));
    if (self && !ran.ok())
        _showNotice(QStringLiteral("Playback failed: ") + describeHttpError(ran.failure), NoticeHost::defaultDurationMs);
}

QCoro::Task<void> SegmentPracticeScreen::_showKeys()
{
    QPointer<SegmentPracticeScreen> self(this);
    ++_alongRun; // the speaker stops for the list: an Along take goes on until Finish
    co_await _stopSegmentPlayback();
    if (!self)
        co_return;
    QList<KeyHelp> keys{
        {QStringLiteral("Space"), QStringLiteral("Play or stop the speaker")},
        {QStringLiteral("R"), QStringLiteral("Record a take, or record again")},
        {QStringLiteral("Enter"), QStringLiteral("Finish the take and score it")},
        {QStringLiteral("S"), QStringLiteral("Speaker's speed: 0.5×, 0.75×, 1×")},
        {QStringLiteral("L"), QStringLiteral("Play once, 3 times, or until stopped")},
        {QStringLiteral("A"), QStringLiteral("Along: record while the speaker plays")},
        {QStringLiteral("B"), QStringLiteral("The speaker, then your latest take")},
        {QStringLiteral("←  →"), QStringLiteral("Previous or next segment")},
        {QStringLiteral("Esc"), QStringLiteral("Discard the take, or back to the segments")},
        {QStringLiteral("?"), QStringLiteral("This list")},
    };
    co_await showKeyList(this, _services.theme(), std::move(keys));
}

} // namespace kestrune
