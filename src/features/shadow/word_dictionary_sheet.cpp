#include "features/shadow/word_dictionary_sheet.h"

#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "features/shadow/dictionary_entry_view.h"
#include "features/shadow/word_sheet_header.h"
#include "ui/bottom_sheet.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/score_views.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {
// Plays the recording when there is one, else has the speech engine say the text.
QCoro::Task<void> playOrSpeak(std::shared_ptr<AudioPlayer> player, std::shared_ptr<SpeechEngine> speech, QString language,
                              std::optional<QString> audio, QString text, double rate)
{
    // Stopped ahead of the choice below, so an earlier recording does not run on under either the
    // new one or the spoken text.
    player->stop();
    // An empty string counts as no recording, just like an absent one, and goes on to the speech
    // engine.
    if (audio && !audio->isEmpty()) {
        const AudioSource source{QUrl(*audio)};
        // Both engines came in as shared pointers by value, so they stay alive while this waits,
        // even if the sheet is destroyed meanwhile.
        co_await player->setSource(source);
        player->play();
        co_return;
    }
    speech->stop();
    speech->setLanguage(language);
    speech->setSpeechRate(rate);
    speech->speak(text);
}
} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// _platform has to stay declared above _pronunciations, _speech and _player, which are made from
// it; the platform parameter has already been moved from by then. The theme and backend are kept
// as references and must outlive the sheet.
WordDictionarySheet::WordDictionarySheet(Platform platform, BackendClient& backend, WordDictionaryInputs inputs,
                                         const AppTheme& theme, DictionaryService::Origins origins, QWidget* parent)
    : QWidget(parent), _theme(theme), _platform(std::move(platform)), _backend(backend), _inputs(std::move(inputs)),
      _dictionary(std::make_shared<DictionaryService>(std::move(origins))),
      _pronunciations(std::make_shared<GeneratedPronunciations>(_platform.processes)),
      _speech(std::shared_ptr<SpeechEngine>(_platform.createSpeech())),
      _player(std::shared_ptr<AudioPlayer>(_platform.createPlayer()))
{
    setObjectName(QStringLiteral("wordDictionarySheet"));
    // _refresh calls this function without a check, and calling an empty std::function throws, so
    // it has to be set before the first _refresh below.
    if (!_inputs.colorForAccuracy)
        _inputs.colorForAccuracy = _colorForAccuracy;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(_style.sideInset, _style.topInset, _style.sideInset, _style.bottomInset);
    column->setSpacing(space::none);

    _header = new WordSheetHeader(_theme, this);
    connect(_header, &WordSheetHeader::copyRequested, this, &WordDictionarySheet::_copyWord);
    connect(_header, &WordSheetHeader::closeRequested, this, &WordDictionarySheet::_close);
    column->addWidget(_header);
    _buildBody(column);

    // The button gets a row widget of its own so that _refresh can hide it together with its
    // padding.
    _micRow = new QWidget(this);
    auto* micLayout = new QHBoxLayout(_micRow);
    micLayout->setContentsMargins(space::none, _style.micPadding, space::none, _style.micPadding);
    auto* mic = new ShadowMicButton([this] { _startShadowWord(); }, _micRow);
    mic->setObjectName(QStringLiteral("shadowWord"));
    mic->setAccessibleName(QStringLiteral("Practise this word"));
    mic->setToolTip(QStringLiteral("Practise this word"));
    micLayout->addStretch(1);
    micLayout->addWidget(mic);
    micLayout->addStretch(1);
    column->addWidget(_micRow);

    // Both calls come last because _refresh uses every widget made above, and a QCoro task runs at
    // once up to its first suspension, so _load may get to _refresh before this constructor
    // returns.
    _refresh();
    runDetached(_load(), QStringLiteral("Dictionary lookup"));
}

// Stopping is explicit because a running _speak may hold further references to both engines;
// releasing the members alone would not silence them.
WordDictionarySheet::~WordDictionarySheet()
{
    _player->stop();
    _speech->stop();
}

// The scrolling body: the entry, and below it the embedded practice in shadow mode.
void WordDictionarySheet::_buildBody(QVBoxLayout* column)
{
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("dictionaryScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(space::none, _style.bodyGap, space::none, space::none);
    bodyColumn->setSpacing(space::none);
    _entryView = new DictionaryEntryView(_theme, body);
    connect(_entryView, &DictionaryEntryView::listenRequested, this,
            [this](const QString& language, const std::optional<QString>& audio) {
                runDetached(_speak(language, audio), QStringLiteral("Dictionary listen"));
            });
    bodyColumn->addWidget(_entryView);
    // Stays empty and hidden until _startShadowWord puts a practice into its layout.
    _shadowHost = new QWidget(body);
    _shadowHost->setObjectName(QStringLiteral("shadowHost"));
    auto* shadowColumn = new QVBoxLayout(_shadowHost);
    shadowColumn->setContentsMargins(space::none, _style.practiceGap, space::none, space::none);
    bodyColumn->addWidget(_shadowHost);
    bodyColumn->addStretch(1);
    _scroll->setWidget(body);
    // This has to follow setWidget, because QScrollArea turns the background fill on for the
    // widget it is given.
    body->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    column->addSpacing(_style.micGap);
}

// Redraws everything from _state and _inputs, so code that changes what is shown has to call it
// afterwards or the old view stays up.
void WordDictionarySheet::_refresh()
{
    const WordDictionaryView view = wordDictionaryView(_state, _inputs);
    _header->setWord(view.word, view.accuracy, _inputs.colorForAccuracy(view.accuracy));
    _entryView->setContent(view.content);
    _entryView->setVisible(view.dictionaryVisible);
    _shadowHost->setVisible(view.practiceVisible);
    _micRow->setVisible(view.micVisible);
}

void WordDictionarySheet::_notice(const QString& text)
{
    NoticeHost::of(this)->showNotice(text, NoticeHost::defaultDurationMs);
}

// The lookup ends in one of three ways. A failure sets errorText, an entry sets entry, and a
// success without an entry sets neither, which contentOf reads as not found once loading is false.
// That last case starts no espeak-ng run, since the not-found view has no phonetic rows to fill.
QCoro::Task<void> WordDictionarySheet::_load()
{
    // The copies of the service pointer and the word let the lookup finish without the sheet; self
    // tells afterwards whether the sheet is still there.
    QPointer<WordDictionarySheet> self(this);
    auto dictionary = _dictionary;
    const QString word = _inputs.word.word;
    auto lookup = co_await settle(dictionary->lookup(word));
    if (!self)
        co_return;
    _state.loading = false;
    std::optional<DictionaryEntry> entry;
    if (!lookup.ok()) {
        _state.errorText = describeHttpError(lookup.failure);
    } else if (lookup.value && *lookup.value) {
        // Two levels of optional: the outer one is the settled value, the inner one is empty when
        // the dictionary has no such word.
        entry = **lookup.value;
        _state.entry = entry;
        if (_inputs.entryLoaded)
            _inputs.entryLoaded(*entry);
        // entryLoaded is the caller's code and may have closed the sheet, so the pointer is
        // checked again before members are used.
        if (!self)
            co_return;
    }
    _refresh();
    // Offline or without the dictionary's transcriptions, espeak-ng fills the rows in; the
    // rows are there at once and the made lines follow.
    if (!lookup.ok() || (entry && missesPhonetics(entry)))
        runDetached(_generatePronunciations(), QStringLiteral("Generated pronunciation"));
    // After a failed or empty lookup entry is unset, and the word is spoken by the en-US voice
    // instead of played.
    co_await _autoPlayUs(entry);
}

QCoro::Task<void> WordDictionarySheet::_generatePronunciations()
{
    QPointer<WordDictionarySheet> self(this);
    auto pronunciations = _pronunciations;
    const QString word = _inputs.word.word;
    auto ipa = co_await pronunciations->ipaFor(word);
    if (!self || !ipa)
        co_return;
    // Reached only with a result; without one the rows keep what they had.
    _state.generated = std::move(ipa);
    _refresh();
}

QCoro::Task<void> WordDictionarySheet::_autoPlayUs(std::optional<DictionaryEntry> entry)
{
    if (_state.autoPlayed)
        co_return;
    // Set before the wait, so a second call during playback returns above.
    _state.autoPlayed = true;
    std::optional<QString> audio;
    // The American recording comes first, then the British one. With neither, audio stays unset
    // and _speak uses the speech engine.
    if (entry)
        audio = entry->usAudio ? entry->usAudio : entry->ukAudio;
    co_await _speak(QStringLiteral("en-US"), audio);
}

QCoro::Task<void> WordDictionarySheet::_speak(QString language, std::optional<QString> audio)
{
    QPointer<WordDictionarySheet> self(this);
    // The arguments are copied into playOrSpeak before anything waits, so after the wait only the
    // notice needs the sheet, and self guards it.
    auto played = co_await settle(playOrSpeak(_player, _speech, language, audio, _inputs.word.word, speechRate));
    if (self && !played.ok())
        _notice(QStringLiteral("Playback failed: ") + textForm(played.failure));
}

void WordDictionarySheet::_copyWord()
{
    QGuiApplication::clipboard()->setText(_inputs.word.word);
    _notice(QStringLiteral("Copied \"%1\"").arg(_inputs.word.word));
}

void WordDictionarySheet::showEvent(QShowEvent* event)
{
    // The dismiss value is set on showing and not in the constructor, because present builds the
    // sheet before BottomSheet receives it.
    QWidget::showEvent(event);
    // Escape, a tap outside or a drag down close with the scored take, as the close button does.
    if (ModalOverlay* sheet = ModalOverlay::containing(this)) {
        QPointer<WordDictionarySheet> self(this);
        sheet->setDismissValue([self]() -> std::optional<QVariant> { return self ? self->_closingValue() : std::nullopt; });
    }
}

std::optional<QVariant> WordDictionarySheet::_closingValue() const
{
    // While a new take records the result is cleared, so closing then returns nothing.
    if (_state.shadow.result)
        return QVariant::fromValue(*_state.shadow.result);
    return std::nullopt;
}

void WordDictionarySheet::_close()
{
    if (ModalOverlay* sheet = ModalOverlay::containing(this))
        sheet->closeWith(_closingValue());
}

void WordDictionarySheet::_startShadowWord()
{
    // Playback is silenced first so that it does not run into the recording.
    _player->stop();
    _speech->stop();
    // A fresh practice of the tapped word: no take scored yet.
    _state.shadow = {};
    _state.shadow.active = true;
    _state.shadow.recording = true;
    _state.shadow.currentWord = _inputs.word;

    WordPracticeInputs practice;
    // currentWord was just set to the tapped word, so shownWord returns that one and not an
    // earlier practised take.
    practice.word = shownWord();
    practice.recordingPath = _inputs.recordingPath;
    practice.earlierTakePath = _inputs.earlierTakePath;
    practice.words = _inputs.words;
    practice.wordIndex = _inputs.wordIndex;
    practice.totalMs = _inputs.totalMs;
    practice.embedded = true;
    // Deleted at once, not later, so the old practice's destructor stops its player and disposes
    // its recorder before the new one is built.
    if (_practice)
        delete _practice;
    _practice = new WordPracticeSheet(_platform, _backend, practice, _theme, _shadowHost);
    connect(_practice, &WordPracticeSheet::scored, this, &WordDictionarySheet::_onPracticeScored);
    connect(_practice, &WordPracticeSheet::exitRequested, this, &WordDictionarySheet::_exitShadowMode);
    connect(_practice, &WordPracticeSheet::recordingStarted, this, &WordDictionarySheet::_onRecordingStarted);
    _shadowHost->layout()->addWidget(_practice);
    // Makes _shadowHost visible and the practice with it, which triggers the practice's own
    // showEvent.
    _refresh();
    _practice->setFocus();
}

// Runs from a signal of the practice itself, so the practice is removed with deleteLater: it must
// survive until its emit returns. The pointer is cleared by hand because a QPointer only becomes
// null on the actual deletion.
void WordDictionarySheet::_exitShadowMode()
{
    _state.shadow.active = false;
    _state.shadow.recording = false;
    // The practice result and the practised word stay for the header and for closing.
    if (_practice)
        _practice->deleteLater();
    _practice = nullptr;
    _refresh();
}

// A result with recording off brings the entry back above the practice, and the header takes the
// scored word's accuracy.
void WordDictionarySheet::_onPracticeScored(const WordPracticeResult& result)
{
    _state.shadow.currentWord = result.word;
    _state.shadow.result = result;
    _state.shadow.recording = false;
    _refresh();
}

void WordDictionarySheet::_onRecordingStarted()
{
    // Dropping the result hides the entry again; currentWord stays, so the header keeps the last
    // score during the new take.
    _state.shadow.result.reset();
    _state.shadow.recording = true;
    _refresh();
}

QCoro::Task<std::optional<WordPracticeResult>> WordDictionarySheet::present(QWidget* host, Platform platform,
                                                                            BackendClient& backend,
                                                                            WordDictionaryInputs inputs,
                                                                            const AppTheme& theme,
                                                                            DictionaryService::Origins origins)
{
    auto* sheet = new WordDictionarySheet(std::move(platform), backend, std::move(inputs), theme, std::move(origins));
    auto closed = co_await BottomSheet::present(host, sheet, BottomSheet::Height::Tall);
    // Covers both a close without a value and a value of some other type.
    if (!closed || !closed->canConvert<WordPracticeResult>())
        co_return std::nullopt;
    co_return closed->value<WordPracticeResult>();
}

} // namespace kestrune
