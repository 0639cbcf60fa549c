#include "features/shadow/word_dictionary_sheet.h"

#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/score_views.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {
constexpr int noticeMs = 4000;
constexpr QRgb errorRed = 0xFFD32F2F;

QColor black(double opacity)
{
    return AppTheme::withAlpha(QColor(Qt::black), opacity);
}

// The word's accuracy in its colour on a 15 % tint of it.
FilledLabel* accuracyPill(QWidget* parent)
{
    auto* pill = new FilledLabel(QString(), Qt::transparent, Qt::black, 20, parent);
    pill->setObjectName(QStringLiteral("accuracyPill"));
    pill->setContentsMargins(10, 4, 10, 4);
    pill->setAlignment(Qt::AlignCenter);
    QFont f = AppTheme::light().text.labelLarge;
    f.setBold(true);
    pill->setFont(f);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

} // namespace

WordSheetHeader::WordSheetHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wordSheetHeader"));
    const AppTheme& theme = AppTheme::light();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QFont headline = theme.text.headlineMedium;
    headline.setBold(true);
    _word = themedLabel(QString(), headline, theme.colors.onSurface, this);
    _word->setObjectName(QStringLiteral("dictionaryWord"));
    _word->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_word, 1, Qt::AlignTop);
    _pill = accuracyPill(this);
    row->addWidget(_pill, 0, Qt::AlignVCenter);
    auto* copy = new IconButton(QStringLiteral("content_copy"), QStringLiteral("Copy word"), this);
    copy->setObjectName(QStringLiteral("copyWord"));
    connect(copy, &QAbstractButton::clicked, this, &WordSheetHeader::copyRequested);
    row->addWidget(copy, 0, Qt::AlignVCenter);
    auto* close = new IconButton(QStringLiteral("close"), QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeDictionary"));
    connect(close, &QAbstractButton::clicked, this, &WordSheetHeader::closeRequested);
    row->addWidget(close, 0, Qt::AlignVCenter);
}

void WordSheetHeader::setWord(const QString& text, double accuracy, const QColor& color)
{
    _word->setText(text);
    _pill->setText(wholeScoreText(accuracy));
    _pill->setColors(AppTheme::withAlpha(color, 0.15), color);
}

DictionaryEntryView::DictionaryEntryView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dictionaryPart"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

void DictionaryEntryView::clear()
{
    while (auto* item = _column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void DictionaryEntryView::showLoading()
{
    clear();
    auto* spinner = new CircularSpinner(32, this);
    spinner->setObjectName(QStringLiteral("dictionaryLoading"));
    _column->addSpacing(24);
    _column->addWidget(spinner, 0, Qt::AlignHCenter);
    _column->addSpacing(24);
}

const QString DictionaryEntryView::generatedExplanation =
    QStringLiteral("Generated on this computer by espeak-ng, not from the dictionary");

namespace {
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

std::optional<QString> DictionaryEntryView::ukPhoneticOf(const DictionaryEntry& entry)
{
    if (auto uk = nonBlank(entry.ukPhonetic))
        return uk;
    return nonBlank(entry.phonetic);
}

std::optional<QString> DictionaryEntryView::usPhoneticOf(const DictionaryEntry& entry)
{
    if (auto us = nonBlank(entry.usPhonetic))
        return us;
    return nonBlank(entry.phonetic);
}

bool DictionaryEntryView::missesPhonetics(const std::optional<DictionaryEntry>& entry)
{
    return !entry || !ukPhoneticOf(*entry) || !usPhoneticOf(*entry);
}

void DictionaryEntryView::showError(const QString& errorText, const std::optional<GeneratedIpa>& generated)
{
    clear();
    auto* line = themedLabel(QStringLiteral("Dictionary lookup failed: ") + errorText, pixelFont(13, QFont::Normal),
                             QColor::fromRgba(errorRed), this);
    line->setObjectName(QStringLiteral("dictionaryError"));
    _column->addWidget(line);
    _column->addSpacing(12);
    // Without the dictionary the word can still be heard.
    addPhoneticRows(std::nullopt, std::nullopt, std::nullopt, std::nullopt, generated);
}

void DictionaryEntryView::showNotFound(const QString& word)
{
    clear();
    auto* line = themedLabel(QStringLiteral("No dictionary entry found for \"%1\".").arg(word),
                             AppTheme::light().text.bodyMedium, black(0.54), this);
    line->setObjectName(QStringLiteral("dictionaryNotFound"));
    _column->addWidget(line);
}

void DictionaryEntryView::addPhoneticRows(const std::optional<QString>& uk, const std::optional<QString>& ukAudio,
                                          const std::optional<QString>& us, const std::optional<QString>& usAudio,
                                          const std::optional<GeneratedIpa>& generated)
{
    // The dictionary's transcription wins; a made one fills in, slashed like the dictionary's.
    const auto addRow = [&](const QString& label, const std::optional<QString>& own, const std::optional<QString>& made,
                            const QString& language, const std::optional<QString>& audio, const QString& name) {
        const bool useMade = !own && made && !made->isEmpty();
        const std::optional<QString> shown = useMade ? std::optional<QString>(QStringLiteral("/%1/").arg(*made)) : own;
        auto* row = new PhoneticRow(label, shown, [this, language, audio] { emit listenRequested(language, audio); }, this);
        row->setObjectName(name);
        if (useMade)
            row->markGenerated(generatedExplanation);
        _column->addWidget(row);
    };
    addRow(QStringLiteral("UK"), uk, generated ? std::optional<QString>(generated->uk) : std::nullopt, QStringLiteral("en-GB"),
           ukAudio, QStringLiteral("ukPhoneticRow"));
    _column->addSpacing(6);
    addRow(QStringLiteral("US"), us, generated ? std::optional<QString>(generated->us) : std::nullopt, QStringLiteral("en-US"),
           usAudio, QStringLiteral("usPhoneticRow"));
}

void DictionaryEntryView::showEntry(const DictionaryEntry& entry, const std::optional<GeneratedIpa>& generated)
{
    clear();
    const AppTheme& theme = AppTheme::light();
    addPhoneticRows(ukPhoneticOf(entry), entry.ukAudio, usPhoneticOf(entry), entry.usAudio, generated);
    if (entry.gloss) {
        _column->addSpacing(12);
        auto* gloss = themedLabel(*entry.gloss, theme.text.titleMedium, black(0.87), this);
        gloss->setObjectName(QStringLiteral("gloss"));
        gloss->setTextFormat(Qt::PlainText);
        _column->addWidget(gloss);
    }
    _column->addSpacing(12);
    const auto shown = entry.meanings.mid(0, maxMeanings);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i > 0)
            _column->addSpacing(10);
        // The service's words are text, never markup.
        const QString html = QStringLiteral("<b>%1 </b>%2")
                                 .arg(WordDictionarySheet::_posLabel(shown[i].partOfSpeech).toHtmlEscaped(),
                                      shown[i].definitions.join(QChar(0xFF1B)).toHtmlEscaped());
        auto* line = themedLabel(html, theme.text.bodyMedium, black(0.87), this);
        line->setTextFormat(Qt::RichText);
        line->setObjectName(QStringLiteral("meaning%1").arg(i));
        _column->addWidget(line);
    }
}

QString WordDictionarySheet::_posLabel(const QString& partOfSpeech)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("noun"), QStringLiteral("n.")},           {QStringLiteral("verb"), QStringLiteral("v.")},
        {QStringLiteral("adjective"), QStringLiteral("adj.")},    {QStringLiteral("adverb"), QStringLiteral("adv.")},
        {QStringLiteral("preposition"), QStringLiteral("prep.")}, {QStringLiteral("pronoun"), QStringLiteral("pron.")},
        {QStringLiteral("conjunction"), QStringLiteral("conj.")}, {QStringLiteral("interjection"), QStringLiteral("interj.")}};
    return labels.value(partOfSpeech.toLower(), partOfSpeech);
}

WordDictionarySheet::WordDictionarySheet(Platform platform, BackendClient& backend, WordDictionaryInputs inputs,
                                         DictionaryService::Origins origins, QWidget* parent)
    : QWidget(parent), _platform(std::move(platform)), _backend(backend), _inputs(std::move(inputs)),
      _dictionary(std::make_shared<DictionaryService>(std::move(origins))),
      _pronunciations(std::make_shared<GeneratedPronunciations>(_platform.processes)),
      _speech(std::shared_ptr<SpeechEngine>(_platform.createSpeech())),
      _player(std::shared_ptr<AudioPlayer>(_platform.createPlayer()))
{
    setObjectName(QStringLiteral("wordDictionarySheet"));
    if (!_inputs.colorForAccuracy)
        _inputs.colorForAccuracy = _colorForAccuracy;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(0);

    _header = new WordSheetHeader(this);
    connect(_header, &WordSheetHeader::copyRequested, this, &WordDictionarySheet::_copyWord);
    connect(_header, &WordSheetHeader::closeRequested, this, &WordDictionarySheet::_close);
    column->addWidget(_header);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("dictionaryScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 16, 0, 0);
    bodyColumn->setSpacing(0);
    _entryView = new DictionaryEntryView(body);
    connect(_entryView, &DictionaryEntryView::listenRequested, this,
            [this](const QString& language, const std::optional<QString>& audio) {
                runDetached(_speak(language, audio), QStringLiteral("Dictionary listen"));
            });
    bodyColumn->addWidget(_entryView);
    _shadowHost = new QWidget(body);
    _shadowHost->setObjectName(QStringLiteral("shadowHost"));
    auto* shadowColumn = new QVBoxLayout(_shadowHost);
    shadowColumn->setContentsMargins(0, 8, 0, 0);
    bodyColumn->addWidget(_shadowHost);
    bodyColumn->addStretch(1);
    _scroll->setWidget(body);
    body->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    column->addSpacing(12);

    _micRow = new QWidget(this);
    auto* micLayout = new QHBoxLayout(_micRow);
    micLayout->setContentsMargins(0, 8, 0, 8);
    auto* mic = new ShadowMicButton([this] { _startShadowWord(); }, _micRow);
    mic->setObjectName(QStringLiteral("shadowWord"));
    mic->setAccessibleName(QStringLiteral("Practise this word"));
    mic->setToolTip(QStringLiteral("Practise this word"));
    micLayout->addStretch(1);
    micLayout->addWidget(mic);
    micLayout->addStretch(1);
    column->addWidget(_micRow);

    _entryView->showLoading();
    refresh();
    runDetached(_load(), QStringLiteral("Dictionary lookup"));
}

WordDictionarySheet::~WordDictionarySheet()
{
    _player->stop();
    _speech->stop();
}

void WordDictionarySheet::refresh()
{
    const WordAssessment& word = shownWord();
    _header->setWord(word.word, word.accuracy, _inputs.colorForAccuracy(word.accuracy));
    _entryView->setVisible(!_shadowMode || (_practiceResult && !_shadowRecording));
    _shadowHost->setVisible(_shadowMode);
    _micRow->setVisible(!_shadowMode);
}

void WordDictionarySheet::notice(const QString& text)
{
    NoticeHost::of(this)->showNotice(text, noticeMs);
}

QCoro::Task<void> WordDictionarySheet::_load()
{
    QPointer<WordDictionarySheet> self(this);
    auto dictionary = _dictionary;
    const QString word = _inputs.word.word;
    std::optional<DictionaryEntry> entry;
    std::exception_ptr failure;
    try {
        auto found = co_await dictionary->lookup(word);
        entry = std::move(found);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _loading = false;
    if (failure) {
        _errorText = describeHttpError(failure);
    } else if (entry) {
        _entry = entry;
        if (_inputs.entryLoaded)
            _inputs.entryLoaded(*entry);
        if (!self)
            co_return;
    }
    showLookupOutcome();
    refresh();
    // Offline or without the dictionary's transcriptions, espeak-ng fills the rows in; the
    // rows are there at once and the made lines follow.
    if (failure || (entry && DictionaryEntryView::missesPhonetics(entry)))
        runDetached(_generatePronunciations(), QStringLiteral("Generated pronunciation"));
    std::optional<DictionaryEntry> heard;
    if (!failure)
        heard = entry;
    co_await _autoPlayUs(heard);
}

void WordDictionarySheet::showLookupOutcome()
{
    if (_loading)
        _entryView->showLoading();
    else if (_errorText)
        _entryView->showError(*_errorText, _generated);
    else if (_entry)
        _entryView->showEntry(*_entry, _generated);
    else
        _entryView->showNotFound(shownWord().word);
}

QCoro::Task<void> WordDictionarySheet::_generatePronunciations()
{
    QPointer<WordDictionarySheet> self(this);
    auto pronunciations = _pronunciations;
    const QString word = _inputs.word.word;
    auto ipa = co_await pronunciations->ipaFor(word);
    if (!self || !ipa)
        co_return;
    _generated = std::move(ipa);
    showLookupOutcome();
}

QCoro::Task<void> WordDictionarySheet::_autoPlayUs(std::optional<DictionaryEntry> entry)
{
    if (_autoPlayed)
        co_return;
    _autoPlayed = true;
    std::optional<QString> audio;
    if (entry)
        audio = entry->usAudio ? entry->usAudio : entry->ukAudio;
    co_await _speak(QStringLiteral("en-US"), audio);
}

QCoro::Task<void> WordDictionarySheet::_speak(QString language, std::optional<QString> audio)
{
    QPointer<WordDictionarySheet> self(this);
    auto player = _player;
    auto speech = _speech;
    const QString text = _inputs.word.word;
    std::exception_ptr failure;
    try {
        player->stop();
        if (audio && !audio->isEmpty()) {
            const AudioSource source{QUrl(*audio)};
            co_await player->setSource(source);
            player->play();
        } else {
            speech->stop();
            speech->setLanguage(language);
            speech->setSpeechRate(speechRate);
            speech->speak(text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        notice(QStringLiteral("Playback failed: ") + textForm(failure));
}

void WordDictionarySheet::_copyWord()
{
    QGuiApplication::clipboard()->setText(_inputs.word.word);
    notice(QStringLiteral("Copied \"%1\"").arg(_inputs.word.word));
}

void WordDictionarySheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Escape, a tap outside or a drag down close with the scored take, as the close button does.
    if (ModalOverlay* sheet = ModalOverlay::containing(this)) {
        QPointer<WordDictionarySheet> self(this);
        sheet->setDismissValue([self]() -> std::optional<QVariant> { return self ? self->_closingValue() : std::nullopt; });
    }
}

std::optional<QVariant> WordDictionarySheet::_closingValue() const
{
    if (_practiceResult)
        return QVariant::fromValue(*_practiceResult);
    return std::nullopt;
}

void WordDictionarySheet::_close()
{
    if (ModalOverlay* sheet = ModalOverlay::containing(this))
        sheet->closeWith(_closingValue());
}

void WordDictionarySheet::_startShadowWord()
{
    _player->stop();
    _speech->stop();
    _shadowMode = true;
    _shadowRecording = true;
    _practiceResult.reset();
    _currentWord = _inputs.word;
    _shadowTakePath = _inputs.earlierTakePath;

    WordPracticeInputs practice;
    practice.word = shownWord();
    practice.recordingPath = _inputs.recordingPath;
    practice.earlierTakePath = _shadowTakePath;
    practice.words = _inputs.words;
    practice.wordIndex = _inputs.wordIndex;
    practice.totalMs = _inputs.totalMs;
    practice.embedded = true;
    if (_practice)
        delete _practice;
    _practice = new WordPracticeSheet(_platform, _backend, practice, _shadowHost);
    connect(_practice, &WordPracticeSheet::scored, this, &WordDictionarySheet::_onPracticeScored);
    connect(_practice, &WordPracticeSheet::exitRequested, this, &WordDictionarySheet::_exitShadowMode);
    connect(_practice, &WordPracticeSheet::recordingStarted, this, &WordDictionarySheet::_onRecordingStarted);
    _shadowHost->layout()->addWidget(_practice);
    refresh();
    _practice->setFocus();
}

void WordDictionarySheet::_exitShadowMode()
{
    _shadowMode = false;
    _shadowRecording = false;
    // The practice result and the practised word stay for the header and for closing.
    if (_practice)
        _practice->deleteLater();
    _practice = nullptr;
    refresh();
}

void WordDictionarySheet::_onPracticeScored(const WordPracticeResult& result)
{
    _currentWord = result.word;
    _shadowTakePath = result.takePath;
    _practiceResult = result;
    _shadowRecording = false;
    refresh();
}

void WordDictionarySheet::_onRecordingStarted()
{
    _practiceResult.reset();
    _shadowRecording = true;
    refresh();
}

QCoro::Task<std::optional<WordPracticeResult>> WordDictionarySheet::present(QWidget* host, Platform platform,
                                                                            BackendClient& backend,
                                                                            WordDictionaryInputs inputs,
                                                                            DictionaryService::Origins origins)
{
    auto* sheet = new WordDictionarySheet(std::move(platform), backend, std::move(inputs), std::move(origins));
    auto closed = co_await BottomSheet::present(host, sheet, BottomSheet::Height::Tall);
    if (!closed || !closed->canConvert<WordPracticeResult>())
        co_return std::nullopt;
    co_return closed->value<WordPracticeResult>();
}

} // namespace kestrune
