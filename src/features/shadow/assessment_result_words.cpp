// The result screen's word sheets: a chip opens the dictionary sheet on a tap and the word
// practice sheet on a long press; a practised word is merged into the attempt and stored.
#include "features/shadow/assessment_result_screen.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "data/playback/user_recording_playback.h"
#include "data/playback/word_clip_prefetch.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "ui/notice_host.h"
#include "ui/practice/score_views.h"

namespace kestrune {

QCoro::Task<void> AssessmentResultScreen::_openWordDictionary(int index)
{
    co_await _openWordSheet(index, Sheet::Dictionary);
}

QCoro::Task<void> AssessmentResultScreen::_openWordPractice(int index)
{
    co_await _openWordSheet(index, Sheet::Practice);
}

QCoro::Task<void> AssessmentResultScreen::_openWordSheet(int index, Sheet sheet)
{
    if (index < 0 || index >= _state.current.words.size())
        co_return;
    QPointer<AssessmentResultScreen> self(this);
    QPointer<YoutubeSegmentPlayerState> host(_player->player());
    _state.sheetOpen = true;
    _audio->stop();
    if (host) {
        auto stopped = co_await settle(host->stopSegment());
        Q_UNUSED(stopped); // a page that no longer answers has stopped anyway
        if (!self)
            co_return;
    }
    if (host) {
        // The native view would paint over the sheet.
        auto hidden = co_await settle(host->hideForOverlay());
        Q_UNUSED(hidden);
        if (!self)
            co_return;
    }
    _state.userPlaying = false;
    _state.hostPlaying = false;
    _refresh();

    const qint64 total = _state.recordingLength ? *_state.recordingLength
                                          : UserRecordingPlayback::wavDurationMs(_inputs.recordingPath.value_or(QString())).value_or(0);
    const std::optional<QString> takePath =
        _state.wordTakes.contains(index) ? std::optional<QString>(_state.wordTakes.value(index)) : std::nullopt;
    const Platform platform = _services.platform();
    BackendClient& backend = _services.backendClient();

    std::optional<WordPracticeResult> practised;
    std::exception_ptr failure;
    if (sheet == Sheet::Dictionary) {
        WordDictionaryInputs inputs;
        inputs.word = _state.current.words[index];
        inputs.colorForAccuracy = _colorForAccuracy;
        inputs.recordingPath = _inputs.recordingPath;
        inputs.earlierTakePath = takePath;
        inputs.words = _state.current.words;
        inputs.wordIndex = index;
        inputs.totalMs = total;
        auto closed = co_await settle(WordDictionarySheet::present(this, platform, backend, inputs, _services.theme(), _services.dictionaryOrigins()));
        if (closed.ok())
            practised = *closed.value;
        else
            failure = closed.failure;
    } else {
        WordPracticeInputs inputs;
        inputs.word = _state.current.words[index];
        inputs.recordingPath = _inputs.recordingPath;
        inputs.earlierTakePath = takePath;
        inputs.words = _state.current.words;
        inputs.wordIndex = index;
        inputs.totalMs = total;
        auto closed = co_await settle(WordPracticeSheet::present(this, platform, backend, inputs, _services.theme()));
        if (closed.ok())
            practised = *closed.value;
        else
            failure = closed.failure;
    }
    if (self && !failure && practised) {
        auto applied = co_await settle(_applyWordPracticeResult(index, *practised));
        if (!applied.ok())
            failure = applied.failure;
    }
    // Whatever the sheet returned, the host's view comes back.
    if (self) {
        _state.sheetOpen = false;
        _refresh(); // the controls the sheet held come back
    }
    if (host)
        host->showAfterOverlay();
    if (failure)
        std::rethrow_exception(failure);
}

// Shows the practised word at once, then stores it, and puts the old state back if storing fails.
// A lookup or save failure ends in a notice here and isn't passed on to the caller. index and
// practice are taken by value, so they stay valid across the waits.
QCoro::Task<void> AssessmentResultScreen::_applyWordPracticeResult(int index, WordPracticeResult practice)
{
    QPointer<AssessmentResultScreen> self(this);
    // Copied into locals because the screen may be destroyed during the waits below, after which
    // no member can be read.
    PodcastRepository* repo = &_services.repository();
    const qint64 episodeId = _inputs.episodeId;
    const qint64 segmentIndex = _inputs.segmentIndex;
    // The whole attempt is kept, not just the word, because merging also changes the sentence
    // scores. With word accuracies 60, 80 and 100, practising the first to 90 makes pronunciation
    // and accuracy 90; undoing the word alone would leave those means behind.
    const AssessResult before = _state.current;
    const std::optional<QString> takeBefore =
        _state.wordTakes.contains(index) ? std::optional<QString>(_state.wordTakes.value(index)) : std::nullopt;
    _state.current = withPractisedWord(_state.current, index, practice.word);
    _state.wordTakes.insert(index, practice.takePath);
    _refresh();

    // Stored even when the screen has gone meanwhile: it is the learner's word.
    std::exception_ptr failure;
    // The practised word is stored under the segment's id, which has to be looked up from episode
    // and index first. The lookup can succeed and still find nothing, which is treated as a
    // failure too.
    auto segment = co_await settle(repo->getSegmentByEpisodeAndIndex(episodeId, segmentIndex));
    if (!segment.ok())
        failure = segment.failure;
    else if (!*segment.value)
        failure = std::make_exception_ptr(StateError(QStringLiteral("The segment is no longer there.")));
    if (!failure) {
        auto saved = co_await settle(repo->saveWordPractice((*segment.value)->id, index, practice.word));
        if (!saved.ok())
            failure = saved.failure;
    }
    // After a successful save the screen already shows the right state; after a failed one with
    // the screen gone there is nothing to roll back.
    if (!failure || !self)
        co_return;
    // What is shown is what is kept: the word goes back to its stored score.
    _state.current = before;
    // A word without an earlier take must lose its key, not keep an empty value, since the key
    // alone marks it as practised.
    if (takeBefore)
        _state.wordTakes.insert(index, *takeBefore);
    else
        _state.wordTakes.remove(index);
    _refresh();
    _showNotice(QStringLiteral("Could not save the practised word: ") + describeHttpError(failure),
               NoticeHost::defaultDurationMs);
}

} // namespace kestrune
