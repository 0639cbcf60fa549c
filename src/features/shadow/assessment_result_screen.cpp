#include "features/shadow/assessment_result_screen.h"
#include "features/routes.h"

#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/reference_text_sanitize.h"
#include "data/playback/user_recording_playback.h"
#include "data/playback/word_clip_prefetch.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "features/shadow/assessment_route_args.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/segment_reading.h"
#include "features/shadow/result_score_header.h"
#include "features/shadow/result_word_board.h"
#include "features/shadow/speaker_studio.h"
#include "features/shadow/studio_control_row.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/router/router.h"
#include "ui/screen_keys.h"
#include "ui/scroll_area.h"
#include "core/theme/app_theme.h"
#include "ui/labels.h"
#include "ui/top_app_bar.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int sideInset = 20;

// An unset path and a folder both count as no file.
bool fileExists(const std::optional<QString>& path)
{
    return path && QFileInfo(*path).isFile();
}

} // namespace

AssessmentResultScreen::AssessmentResultScreen(ScreenServices& services, AssessmentResultInputs inputs, QWidget* parent)
    : QWidget(parent), _services(services), _inputs(std::move(inputs))
{
    _state.current = _inputs.result;
    setObjectName(QStringLiteral("assessmentResultScreen"));
    _audio = std::shared_ptr<AudioPlayer>(services.platform().createPlayer());
    connect(_audio.get(), &AudioPlayer::stateChanged, this, [this](PlayerState state) {
        if (state != PlayerState::completed)
            return;
        _state.userPlaying = false;
        _state.hostPlaying = false;
        _refresh();
    });
    _prefetch = std::make_unique<WordClipPrefetch>(services.platform());
    _buildFrame();
    _studio = new SpeakerStudio(_player, _audio, this);
    connect(_studio, &SpeakerStudio::runChanged, this, [this] {
        _state.comparing = _studio->run() == SpeakerStudio::Run::SpeakerThenMe;
        _refresh();
    });
    _keys = new ScreenKeys(this,
                           {Qt::Key_Space, Qt::Key_R, Qt::Key_B, Qt::Key_Left, Qt::Key_Right, Qt::Key_Escape,
                            Qt::Key_Question},
                           [this](int key) { return _handleKey(key); });
    _refresh();
    runDetached(_loadSegmentCount(), QStringLiteral("Count the segments"));
    runDetached(_loadRecordingDuration(), QStringLiteral("Read the recording length"));
    runDetached(_loadHostWordTimings(), QStringLiteral("Read the segment"));
}

AssessmentResultScreen::~AssessmentResultScreen()
{
    // The prefetch ends with its cuts; the player slot goes with the screen and queues its web
    // view's disposal, not waited for.
    _prefetch.reset();
    // A playback still being awaited keeps the player alive beyond the screen, so it has to be
    // stopped here to fall silent.
    if (_audio)
        _audio->stop();
}

AssessResult AssessmentResultScreen::withPractisedWord(const AssessResult& result, int index, const WordAssessment& practised)
{
    // The sentence keeps the scores it earned and the word its place in the sentence's
    // recording; the practice brings only the word's accuracy and phonemes.
    AssessResult merged = result;
    // An index outside the list leaves the copy as it was. With a sentence accuracy of 80 and
    // words at 90 and 40, practising index 1 to 85 gives words at 90 and 85, and the sentence
    // still reads 80.
    if (index >= 0 && index < merged.words.size()) {
        merged.words[index].accuracy = practised.accuracy;
        merged.words[index].phonemes = practised.phonemes;
    }
    return merged;
}

bool AssessmentResultScreen::isPrefetching() const
{
    return _prefetch && _prefetch->isRunning();
}

// ---- Frame ----

void AssessmentResultScreen::_buildFrame()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _bar = new TopAppBar(QStringLiteral("Your score"), this);
    _bar->setObjectName(QStringLiteral("resultTopBar"));
    Router* router = &_services.router();
    _bar->setBackAction([router] {
        if (router->canPop())
            router->pop();
    });
    layout->addWidget(_bar);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("resultHeader"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(sideInset, space::m, sideInset, 0);
    headerColumn->setSpacing(space::s);
    _position = themedLabel(QString(), _services.theme().text.labelLarge, _services.theme().colors.onSurfaceVariant, header);
    _position->setObjectName(QStringLiteral("segmentPosition"));
    _position->hide();
    headerColumn->addWidget(_position);
    _header = new ResultScoreHeader(_services.theme(), header);
    headerColumn->addWidget(_header);
    PlayerSlotShape shape;
    shape.playerHeight = playerHeight;
    shape.areaHeight = int(playerHeight);
    shape.showOpenInBrowser = false;
    _player = new PracticePlayerSlot(_services.playerServices(), header, shape);
    _player->setObjectName(QStringLiteral("resultPlayerSlot"));
    connect(_player, &PracticePlayerSlot::readyChanged, this, [this](bool ready) {
        if (ready)
            _onHostPlayerReady();
    });
    connect(_player, &PracticePlayerSlot::playingChanged, this, &AssessmentResultScreen::_onHostPlayingChanged);
    headerColumn->addWidget(_player);
    layout->addWidget(header);

    QScrollArea* scroll = themedScrollArea(this);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("resultBody"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(sideInset, space::m, sideInset, space::l);
    _words = new ResultWordBoard(_services.theme(), body);
    connect(_words, &ResultWordBoard::wordTapped, this,
            [this](int index) { runDetached(_openWordDictionary(index), QStringLiteral("Open the dictionary sheet")); });
    connect(_words, &ResultWordBoard::wordLongPressed, this,
            [this](int index) { runDetached(_openWordPractice(index), QStringLiteral("Open the word practice")); });
    bodyColumn->addWidget(_words);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    _voices = new VoiceControlRow(this);
    auto* voiceRow = new QHBoxLayout;
    voiceRow->setContentsMargins(0, space::s, 0, space::s);
    voiceRow->addWidget(_voices);
    layout->addLayout(voiceRow);

    _studioRow = new StudioControlRow(_services.theme(), this);
    connect(_studioRow, &StudioControlRow::compareRequested, this,
            [this] { runDetached(_playSpeakerThenMe(), QStringLiteral("Speaker, then me")); });
    connect(_studioRow, &StudioControlRow::keysRequested, this, [this] { runDetached(_showKeys(), QStringLiteral("Keys")); });
    auto* studioRow = new QHBoxLayout;
    studioRow->setContentsMargins(space::s, 0, space::s, space::s);
    studioRow->addWidget(_studioRow);
    layout->addLayout(studioRow);

    _nav = new SegmentNavActionRow(this);
    auto* navRow = new QHBoxLayout;
    navRow->setContentsMargins(space::s, 0, space::s, space::s);
    navRow->addWidget(_nav);
    layout->addLayout(navRow);
}

void AssessmentResultScreen::_refresh()
{
    const AssessmentResultView view = deriveAssessmentResultView(_state, _inputs.segmentIndex, fileExists(_inputs.recordingPath));
    _header->setScores(_state.current.pronunciationScore, _state.current.fluencyScore, _state.current.accuracyScore);
    _header->setScorer(_state.current.scorer);

    if (view.showsPlayer)
        _player->showSegment(*_state.videoId, _state.hostStartMs, _state.hostEndMs, view.playerIdentity);
    _player->setVisible(view.showsPlayer);
    _words->setContent(view.words);
    _position->setText(view.position);
    _position->setVisible(!view.position.isEmpty());

    VoiceControlInputs voices;
    voices.userVoiceEnabled = view.userVoiceEnabled;
    voices.userPlaying = view.userPlaying;
    voices.hostPlaying = view.hostPlaying;
    voices.onUserVoice = [this] { runDetached(_playWholeSentence(), QStringLiteral("Play your voice")); };
    if (view.hostVoiceAvailable)
        voices.onHostVoice = [this] { runDetached(_playHostSegment(), QStringLiteral("Play the host")); };
    voices.onReRecord = [this] { runDetached(_reRecordSentence(), QStringLiteral("Record again")); };
    _voices->setInputs(voices);

    StudioControlInputs studio;
    studio.showsSpeakerChoices = false;
    studio.compareEnabled = view.canCompare;
    studio.comparing = view.comparing;
    _studioRow->setInputs(studio);

    const qint64 index = _inputs.segmentIndex;
    SegmentNavInputs nav;
    nav.hasPrevious = view.hasPrevious;
    nav.hasNext = view.hasNext;
    nav.busy = view.navBusy;
    nav.onPrevious = [this, index] { runDetached(_goToSegment(index - 1), QStringLiteral("Previous segment")); };
    nav.onList = [this] { _goToSegmentList(); };
    if (view.nextIsSummary)
        nav.onNext = [this] { runDetached(_goToSummary(), QStringLiteral("Summary")); };
    else
        nav.onNext = [this, index] { runDetached(_goToSegment(index + 1), QStringLiteral("Next segment")); };
    nav.nextLabel = view.nextLabel;
    _nav->setInputs(nav);
}

void AssessmentResultScreen::_showNotice(const QString& text, int durationMs)
{
    NoticeHost::of(this)->showNotice(text, durationMs);
}

// ---- Loading ----

QCoro::Task<void> AssessmentResultScreen::_loadSegmentCount()
{
    QPointer<AssessmentResultScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    auto count = co_await readSegmentCount(repo, _inputs.episodeId);
    // A count that could not be read stays unset, and the screen works on without it.
    if (!self || !count)
        co_return;
    _state.segmentCount = count;
    _refresh();
}

QCoro::Task<void> AssessmentResultScreen::_loadRecordingDuration()
{
    if (!_inputs.recordingPath)
        co_return;
    _state.recordingLength = UserRecordingPlayback::wavDurationMs(*_inputs.recordingPath);
    // Started from here since the clips depend on the recording's length; an unreadable one is
    // passed on as 0.
    _startPrefetch();
}

void AssessmentResultScreen::_startPrefetch()
{
    if (!fileExists(_inputs.recordingPath) || _state.current.words.isEmpty())
        return;
    QSet<int> practised;
    for (auto it = _state.wordTakes.cbegin(); it != _state.wordTakes.cend(); ++it)
        practised.insert(it.key());
    // The same length a word sheet replays with, so the clips are the ones it looks for.
    _prefetch->start(*_inputs.recordingPath, _state.recordingLength.value_or(0), _state.current.words, practised);
}

QCoro::Task<void> AssessmentResultScreen::_loadHostWordTimings()
{
    QPointer<AssessmentResultScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    Router* router = &_services.router();
    auto loaded = co_await settle(readEpisodeSegment(repo, _inputs.episodeId, _inputs.segmentIndex));
    // A failed read is passed over without a notice: the scores stand without the host's clip.
    if (!self || !loaded.ok() || !loaded.value->segment)
        co_return;
    const Segment& segment = *loaded.value->segment;
    if (isListenOnlySegment(segment.referenceText, segment.wordTimingsJson)) {
        // A segment without a line is the practice screen's to show. On the next turn: the
        // read may have finished while the router is still putting this page up.
        const QString practice = routes::practice(_inputs.episodeId, _inputs.segmentIndex);
        // With this as its context the timer dies with the screen, so a page closed in the
        // meantime does not navigate.
        QTimer::singleShot(0, this, [router, practice] { router->go(practice); });
        co_return;
    }
    // The times are in place before _refresh runs, as it hands them to the player together with
    // the video id.
    _state.hostStartMs = int(segment.startMs);
    _state.hostEndMs = int(segment.endMs);
    // Emptied first, so a segment without an episode offers no host playback: _playHostSegment
    // returns at once without an id.
    _state.videoId.reset();
    if (loaded.value->episode)
        _state.videoId = PodcastRepository::youtubeVideoIdForEpisode(*loaded.value->episode);
    // The clip has to be reported ready anew, through _onHostPlayerReady.
    _state.hostReady = false;
    _state.referenceText = referenceTextFromSegment(segment.referenceText, segment.wordTimingsJson);
    _refresh();
}

// ---- Voices ----

QCoro::Task<void> AssessmentResultScreen::_playWholeSentence()
{
    const std::optional<QString> path = _inputs.recordingPath;
    if (!fileExists(path)) {
        _showNotice(QStringLiteral("No recording available for this segment."), NoticeHost::defaultDurationMs);
        co_return;
    }
    QPointer<AssessmentResultScreen> self(this);
    // A speaker-then-me run ends first, or its second half would follow this.
    if (_studio->isRunning()) {
        co_await _studio->stop();
        if (!self)
            co_return;
    }
    QPointer<YoutubeSegmentPlayerState> host(_player->player());
    if (host) {
        auto stopped = co_await settle(host->stopSegment());
        Q_UNUSED(stopped); // a page that no longer answers has stopped anyway
        if (!self)
            co_return;
    }
    std::shared_ptr<AudioPlayer> audio = _audio;
    audio->stop();
    _state.userPlaying = true;
    _state.hostPlaying = false;
    _refresh();
    auto played = co_await settle(UserRecordingPlayback::playFull(*audio, *path));
    if (!self || played.ok())
        co_return;
    _state.userPlaying = false;
    _state.hostPlaying = false;
    _refresh();
    _showNotice(QStringLiteral("Playback failed: ") + describeHttpError(played.failure), NoticeHost::defaultDurationMs);
}

QCoro::Task<void> AssessmentResultScreen::_playHostSegment()
{
    if (!_state.videoId)
        co_return;
    QPointer<YoutubeSegmentPlayerState> host(_player->player());
    if (!host || !host->isReady()) {
        _showNotice(QStringLiteral("Video player is still loading…"), loadingNoticeMs);
        co_return;
    }
    QPointer<AssessmentResultScreen> self(this);
    if (_studio->isRunning()) {
        co_await _studio->stop();
        if (!self || !host)
            co_return;
    }
    _audio->stop();
    _state.userPlaying = false;
    _state.hostPlaying = true;
    _refresh();
    host->setNativeOverlayVisible(true);
    auto played = co_await settle(host->playSegment());
    if (!self || played.ok())
        co_return;
    _state.hostPlaying = false;
    _refresh();
    _showNotice(QStringLiteral("Host playback failed: ") + describeHttpError(played.failure), NoticeHost::defaultDurationMs);
}

void AssessmentResultScreen::_onHostPlayerReady()
{
    _state.hostReady = true;
    // A page that becomes ready while a sheet is open would paint over the sheet.
    if (auto* host = _player->player(); host && !_state.sheetOpen)
        host->setNativeOverlayVisible(true);
    _refresh();
}

// Follows the player's own report, so a start or stop not asked for by a button here shows as
// well.
void AssessmentResultScreen::_onHostPlayingChanged(bool playing)
{
    _state.hostPlaying = playing;
    _refresh();
}

// ---- Leaving ----

QCoro::Task<bool> AssessmentResultScreen::_removeHost()
{
    QPointer<AssessmentResultScreen> self(this);
    _studio->cancel(); // the player goes next, and the speaker with it
    _audio->stop();
    _state.userPlaying = false;
    co_await _player->detach();
    if (!self)
        co_return false;
    _state.hostRemoved = true;
    _state.hostReady = false;
    _state.hostPlaying = false;
    _refresh();
    co_return true;
}

QCoro::Task<void> AssessmentResultScreen::_reRecordSentence()
{
    QPointer<AssessmentResultScreen> self(this);
    Router* router = &_services.router();
    const auto clock = _services.platform().clock;
    // The route changes once the player is detached; if the screen goes first, the request is
    // dropped.
    const bool removed = co_await _removeHost();
    if (!self || !removed)
        co_return;
    // A fresh value every time gives a fresh practice screen that records by itself.
    router->go(routes::practiceRecording(_inputs.episodeId, _inputs.segmentIndex, clock->nowUtc().toMSecsSinceEpoch()));
}

void AssessmentResultScreen::_goToSegmentList()
{
    // Dropped while another move is running, so that two routes do not compete.
    if (_state.navigating)
        return;
    _services.router().go(routes::episode(_inputs.episodeId));
}

QCoro::Task<void> AssessmentResultScreen::_goToSegment(qint64 target)
{
    // Refuses a second move, the segment already shown, and targets out of range: with 5 segments,
    // -1 and 5 are turned away and 4 passes. While the count is unknown the upper limit is not
    // tested.
    if (_state.navigating || target == _inputs.segmentIndex || target < 0 || (_state.segmentCount && target >= *_state.segmentCount))
        co_return;
    QPointer<AssessmentResultScreen> self(this);
    ScreenServices* services = &_services;
    const qint64 episodeId = _inputs.episodeId;
    _state.navigating = true;
    _refresh();
    // settle turns an exception into a value, so the code below still runs and can lift navigating
    // again.
    auto left = co_await settle(_leave());
    if (!self)
        co_return;
    std::exception_ptr failure = left.failure;
    if (left.ok() && *left.value) {
        // Opens the segment on its latest result, or on practice.
        auto opened = co_await settle(services->openSegment(QPointer<QWidget>(this), episodeId, target));
        if (!self)
            co_return;
        failure = opened.failure;
    }
    if (failure)
        _showNotice(QStringLiteral("Navigation failed: ") + describeHttpError(failure), NoticeHost::defaultDurationMs);
    // Reached on success and failure alike if the screen is still there; without it the buttons
    // would stay busy.
    _state.navigating = false;
    _refresh();
}

QCoro::Task<bool> AssessmentResultScreen::_leave()
{
    QPointer<AssessmentResultScreen> self(this);
    const bool removed = co_await _removeHost();
    if (!self || !removed)
        co_return false;
    // This second wait comes after the detach and can outlast the screen as well, so self is asked
    // once more for the answer.
    co_await PracticePlayerSlot::waitForHandOver();
    co_return bool(self);
}

QCoro::Task<void> AssessmentResultScreen::_goToSummary()
{
    if (_state.navigating)
        co_return;
    QPointer<AssessmentResultScreen> self(this);
    Router* router = &_services.router();
    const QString summary = routes::summary(_inputs.episodeId);
    _state.navigating = true;
    _refresh();
    auto outcome = co_await settle(_leave());
    if (!self)
        co_return;
    if (outcome.ok() && *outcome.value)
        router->go(summary);
    _state.navigating = false;
    _refresh();
    // Thrown on after the buttons are free again, so the error reaches runDetached; _goToSegment
    // shows a notice instead.
    if (!outcome.ok())
        std::rethrow_exception(outcome.failure);
}

} // namespace kestrune
