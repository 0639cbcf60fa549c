#include "features/review/word_review_screen.h"
#include "features/routes.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "data/dictionary/generated_pronunciation.h"
#include "data/playback/user_recording_playback.h"
#include "features/review/due_word_row.h"
#include "features/screen_services.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "features/shadow/word_practice_sheet.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/practice/score_views.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/state_pages.h"
#include "ui/screen_keys.h"
#include "ui/top_app_bar.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {
constexpr int noticeMs = 5000;
constexpr int listMaxWidth = 880;

QString wordsText(qint64 count)
{
    return count == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(count);
}

// What the word sheets need of a review word: the word as last scored, cut from the recording
// of the take it was missed in while that recording still holds that take.
struct ReviewSheetInputs {
    WordAssessment word;
    // Set when the clip is still in the recording, its offset and duration are both known, and a
    // recording path is found; otherwise empty.
    std::optional<QString> recordingPath;
    qint64 totalMs = 0;
};

ReviewSheetInputs sheetInputs(const DueReviewWord& item, const Paths& paths)
{
    const ReviewWordState& state = item.state;
    ReviewSheetInputs inputs;
    inputs.word = WordAssessment{state.displayWord, state.lastScore, state.clip.offsetMs, state.clip.durationMs, {}};
    if (item.clipInRecording && state.clip.offsetMs && state.clip.durationMs)
        inputs.recordingPath = existingSegmentRecordingPath(paths, state.clip.episodeId, int(state.clip.segmentIndex));
    if (inputs.recordingPath)
        inputs.totalMs = UserRecordingPlayback::wavDurationMs(*inputs.recordingPath).value_or(0);
    return inputs;
}

// The chooser used until setExportPathChooser replaces it. Cancelling gives an empty string, which
// _export takes as a quiet stop.
QString defaultExportChooser(QWidget* parent, const QString& suggested)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Export the review"), suggested,
                                        QStringLiteral("Spreadsheet (*.csv)"));
}
} // namespace

WordReviewScreen::WordReviewScreen(ScreenServices& services, QWidget* parent)
    : QWidget(parent), _services(services),
      _generated(std::make_shared<GeneratedPronunciations>(services.platform().processes)),
      _choosePath(defaultExportChooser)
{
    setObjectName(QStringLiteral("wordReviewScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Review"), this);
    bar->setBackAction([this] { _services.router().go(routes::home()); });
    // Escape goes back, as on the practice and result screens.
    new ScreenKeys(this, {Qt::Key_Escape}, [bar](int) { return bar->goBack(); });
    bar->addAction(QStringLiteral("file_download"), QStringLiteral("Export…"),
                   [this] { runDetached(_export(), QStringLiteral("Export review")); })
        ->setObjectName(QStringLiteral("reviewExport"));
    layout->addWidget(bar);

    _pages = new PageStack<Page>(Page::Loading, this);
    _failed = new ErrorPage({QStringLiteral("reviewError"), QStringLiteral("reviewRetry")});
    connect(_failed, &ErrorPage::retryRequested, this, [this] { runDetached(_load(), QStringLiteral("Load review")); });
    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("reviewLoading")));
    _pages->put(Page::Failed, _failed);
    _pages->put(Page::Empty, _buildEmptyPage());
    layout->addWidget(_pages, 1);

    runDetached(_load(), QStringLiteral("Load review"));
}

QWidget* WordReviewScreen::_buildEmptyPage()
{
    const AppTheme& theme = _services.theme();
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    v->setSpacing(space::s);
    // One share of the free height goes above the text and two below, so it sits a little over the
    // middle: of 300 spare pixels, 100 above and 200 below.
    v->addStretch(1);
    _emptyTitle = themedLabel(QString(), theme.text.titleLarge, theme.colors.onSurface, page);
    _emptyTitle->setObjectName(QStringLiteral("reviewEmptyTitle"));
    _emptyTitle->setAlignment(Qt::AlignCenter);
    v->addWidget(_emptyTitle);
    _emptyText = themedLabel(QString(), theme.text.bodyLarge, theme.colors.onSurfaceVariant, page);
    _emptyText->setObjectName(QStringLiteral("reviewEmptyText"));
    _emptyText->setAlignment(Qt::AlignCenter);
    v->addWidget(_emptyText);
    v->addStretch(2);
    return page;
}

// The one source of the review day here: reading, recording and wording the due dates go by it, so
// they agree on where a day ends.
QDate WordReviewScreen::_today() const
{
    return WordReviewRules::dayOf(_services.platform().clock->nowUtc());
}

// Turns a due day into words relative to today. An overdue word counts as due today: due on the
// 10th and read on the 12th, daysTo gives -2.
QString WordReviewScreen::dueText(QDate due, QDate today)
{
    const qint64 days = today.daysTo(due);
    if (days <= 0)
        return QStringLiteral("today");
    if (days == 1)
        return QStringLiteral("tomorrow");
    // The C locale gives English day and month names on a system in another language, to match the
    // sentence around them.
    return QStringLiteral("on ") + QLocale::c().toString(due, QStringLiteral("ddd d MMM"));
}

// Words the state the repository returned after the score. Mastered is tested first because dueDay
// is read without a check below; a word still in review must have one.
QString WordReviewScreen::practiceOutcomeText(const ReviewWordState& after, double score, QDate today)
{
    // One arg call fills both markers in a single pass, so a percent sign inside the word is not
    // taken for a marker.
    const QString head = QStringLiteral("\u201C%1\u201D scored %2").arg(after.displayWord, wholeScoreText(score));
    if (after.mastered())
        return head + QStringLiteral(": mastered, out of the review.");
    const QString when = dueText(*after.dueDay, today);
    if (after.box == 1)
        return head + QStringLiteral(": back to box 1, due again %1.").arg(when);
    // Any box but 1 is told as a rise, so box 3 reads "up to box 3". Both arg calls work on the
    // literal alone; head, with the learner's word in it, is added after.
    return head + QStringLiteral(": up to box %1, due again %2.").arg(after.box).arg(when);
}

QString WordReviewScreen::flashCardPath(const QString& csvPath)
{
    const QFileInfo csv(csvPath);
    // completeBaseName drops the last suffix and no more, so "may.review.csv" gives
    // "may.review-cards.txt" in the same folder.
    return csv.dir().filePath(csv.completeBaseName() + QStringLiteral("-cards.txt"));
}

void WordReviewScreen::_notice(const QString& text)
{
    NoticeHost::of(this)->showNotice(text, noticeMs);
}

QCoro::Task<void> WordReviewScreen::_load()
{
    QPointer<WordReviewScreen> self(this);
    // A list already on screen stays there during the read after a practice, instead of giving way
    // to the loading page.
    if (_pages->page() != Page::List)
        _pages->showPage(Page::Loading);
    WordReviewRepository* review = &_services.wordReview();
    const QDate day = _today();
    auto dueRead = settle(review->dueWords(day));
    auto summaryRead = settle(review->summary(day));
    auto due = co_await std::move(dueRead);
    auto summary = co_await std::move(summaryRead);
    if (!self)
        co_return;
    // A failure of the due words is reported ahead of one of the summary. Past this check both
    // values are there to be read.
    const std::exception_ptr failure = due.failure ? due.failure : summary.failure;
    if (failure) {
        _failed->setMessage(QStringLiteral("Could not read the review: ") + describeHttpError(failure));
        _pages->showPage(Page::Failed);
        co_return;
    }
    // There is no wait between this and the new page, so the index a visible row holds keeps
    // pointing at its own word.
    _due = *due.value;
    _summary = *summary.value;
    if (_due.isEmpty())
        _showEmpty();
    else
        _showList();
}

void WordReviewScreen::_showEmpty()
{
    if (_summary.nextDueDay) {
        _emptyTitle->setText(QStringLiteral("Nothing to review today"));
        _emptyText->setText(QStringLiteral("The next word is due %1. %2 in review, %3 mastered.")
                                .arg(dueText(*_summary.nextDueDay, _today()), wordsText(_summary.inReview))
                                .arg(_summary.mastered));
    } else {
        _emptyTitle->setText(QStringLiteral("No words to review yet"));
        QString text = QStringLiteral("Words you miss in a take come here, and come back over the days that follow.");
        if (_summary.mastered > 0)
            text += QStringLiteral(" %1 mastered so far.").arg(wordsText(_summary.mastered));
        _emptyText->setText(text);
    }
    _pages->showPage(Page::Empty);
}

void WordReviewScreen::_showList()
{
    const AppTheme& theme = _services.theme();
    auto* scroll = themedScrollArea();
    scroll->setObjectName(QStringLiteral("reviewScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("reviewList"));
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(space::l, space::l, space::l, space::l);
    v->setSpacing(space::s);
    auto* heading = themedLabel(QStringLiteral("%1 due today · %2 in review · %3 mastered")
                                    .arg(wordsText(_summary.dueToday))
                                    .arg(_summary.inReview)
                                    .arg(_summary.mastered),
                                theme.text.titleSmall, theme.colors.onSurfaceVariant, column);
    heading->setObjectName(QStringLiteral("reviewHeading"));
    v->addWidget(heading);
    for (int i = 0; i < _due.size(); ++i) {
        auto* row = new DueWordRow(_due[i], theme, column);
        connect(row, &DueWordRow::practiseRequested, this,
                [this, i] { runDetached(_practise(i), QStringLiteral("Review practice")); });
        connect(row, &DueWordRow::dictionaryRequested, this,
                [this, i] { runDetached(_openDictionary(i), QStringLiteral("Review dictionary")); });
        v->addWidget(row);
    }
    v->addStretch(1);
    // On a wide window the rows keep a readable length, centred.
    column->setMaximumWidth(listMaxWidth);
    auto* frame = new QWidget;
    auto* centring = new QHBoxLayout(frame);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->setSpacing(0);
    centring->addStretch(1);
    // Stretch 100 against 1 at each side gives the column nearly the whole width until
    // listMaxWidth stops it; then the sides share what is left. In a frame of 1200 pixels: 880 for
    // the column, 160 on either side.
    centring->addWidget(column, 100);
    centring->addStretch(1);
    scroll->setWidget(frame);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which switches autoFillBackground on for the widget it takes
    // and would undo an earlier call.
    frame->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    _pages->put(Page::List, scroll);
    _pages->showPage(Page::List);
}

QCoro::Task<void> WordReviewScreen::_practise(int index)
{
    // One sheet at a time, whichever kind: both openers share _sheetOpen. A second click or an
    // index outside the list does nothing.
    if (_sheetOpen || index < 0 || index >= _due.size())
        co_return;
    QPointer<WordReviewScreen> self(this);
    // A copy, because a load that ends while the sheet is open replaces _due.
    const DueReviewWord item = _due[index];
    const ReviewSheetInputs shared = sheetInputs(item, *_services.platform().paths);
    WordPracticeInputs inputs;
    inputs.word = shared.word;
    inputs.recordingPath = shared.recordingPath;
    inputs.words = {shared.word};
    inputs.totalMs = shared.totalMs;
    inputs.listenFirst = true;
    _sheetOpen = true;
    auto closed = co_await settle(WordPracticeSheet::present(this, _services.platform(), _services.backendClient(), inputs,
                                                             _services.theme()));
    if (!self)
        co_return;
    // Cleared before the outcome is looked at, so a failed sheet does not block the next one.
    _sheetOpen = false;
    if (!closed.ok()) {
        _notice(QStringLiteral("Practice failed: ") + describeHttpError(closed.failure));
        co_return;
    }
    // The settled value is itself an optional: empty when the sheet closed without a practice to
    // record.
    if (!*closed.value)
        co_return;
    co_await _recordPractice(item.state, **closed.value);
}

QCoro::Task<void> WordReviewScreen::_openDictionary(int index)
{
    if (_sheetOpen || index < 0 || index >= _due.size())
        co_return;
    QPointer<WordReviewScreen> self(this);
    const DueReviewWord item = _due[index];
    const ReviewSheetInputs shared = sheetInputs(item, *_services.platform().paths);
    WordDictionaryInputs inputs;
    inputs.word = shared.word;
    inputs.colorForAccuracy = _colorForAccuracy;
    inputs.recordingPath = shared.recordingPath;
    inputs.words = {shared.word};
    inputs.totalMs = shared.totalMs;
    // Keyed by the folded word, under which _export looks notes up. The guarded pointer covers an
    // entry that arrives after the screen has gone.
    inputs.entryLoaded = [self, folded = item.state.word](const DictionaryEntry& entry) {
        if (self)
            self->_keepNotes(folded, entry);
    };
    _sheetOpen = true;
    auto closed = co_await settle(WordDictionarySheet::present(this, _services.platform(), _services.backendClient(), inputs,
                                                               _services.theme(), _services.dictionaryOrigins()));
    if (!self)
        co_return;
    _sheetOpen = false;
    if (!closed.ok()) {
        _notice(QStringLiteral("The dictionary failed: ") + describeHttpError(closed.failure));
        co_return;
    }
    if (!*closed.value)
        co_return;
    co_await _recordPractice(item.state, **closed.value);
}

// Takes its arguments by value, so they live in the coroutine and survive the reload of _due.
QCoro::Task<void> WordReviewScreen::_recordPractice(ReviewWordState word, WordPracticeResult practised)
{
    QPointer<WordReviewScreen> self(this);
    // Read once, so that the score is stored and announced against the same day even if the day
    // turns during the wait.
    const QDate day = _today();
    const double score = practised.word.accuracy;
    // Kept even when the screen has gone meanwhile: it is the learner's practice.
    auto recorded = co_await settle(_services.wordReview().recordPractice(word.word, score, day));
    if (!self)
        co_return;
    if (!recorded.ok()) {
        _notice(QStringLiteral("Could not keep the practice: ") + describeHttpError(recorded.failure));
        co_return;
    }
    _notice(practiceOutcomeText(*recorded.value, score, day));
    // The score may have moved the word off today's list, so rows and counts are read again.
    co_await _load();
}

void WordReviewScreen::_keepNotes(const QString& foldedWord, const DictionaryEntry& entry)
{
    WordNotes notes;
    notes.ipa = WordReviewExport::ipaText(entry.ukPhonetic.value_or(QString()), entry.usPhonetic.value_or(QString()));
    if (notes.ipa.isEmpty())
        notes.ipa = WordReviewExport::ipaText(entry.phonetic.value_or(QString()), QString());
    notes.gloss = entry.gloss.value_or(QString());
    _notes.insert(foldedWord, notes);
}

QCoro::Task<void> WordReviewScreen::_export()
{
    QPointer<WordReviewScreen> self(this);
    auto words = co_await settle(_services.wordReview().wordsInReview());
    if (!self)
        co_return;
    if (!words.ok()) {
        _notice(QStringLiteral("Export failed: ") + describeHttpError(words.failure));
        co_return;
    }
    if (words.value->isEmpty()) {
        _notice(QStringLiteral("There are no words in the review to export yet."));
        co_return;
    }
    const QString suggested =
        QDir(_services.platform().paths->documentsDir()).filePath(QStringLiteral("kestrune-review.csv"));
    QString path = _choosePath(this, suggested);
    // The dialog runs an event loop, so the screen can be destroyed before the chooser returns.
    if (!self || path.isEmpty())
        co_return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    // The dictionary's transcription where it was asked here, else one made on this computer.
    QHash<QString, WordNotes> known = _notes;
    // Shared ownership keeps the generator alive through the waits below, even if the screen goes.
    auto generated = _generated;
    // known is a copy of _notes, so transcriptions made here serve this export and are not later
    // mistaken for the dictionary's.
    for (const ReviewWordState& word : *words.value) {
        // A looked-up word whose note has no transcription is filled in too, and keeps its gloss.
        if (!known.value(word.word).ipa.isEmpty())
            continue;
        auto made = co_await generated->ipaFor(word.displayWord);
        if (!self)
            co_return;
        if (made)
            known[word.word].ipa = WordReviewExport::ipaText(made->uk, made->us);
    }
    const QList<ReviewExportRow> rows = WordReviewExport::rows(*words.value, [&known](const QString& folded) {
        return known.contains(folded) ? std::optional<WordNotes>(known.value(folded)) : std::nullopt;
    });
    const QString cards = flashCardPath(path);
    try {
        WordReviewExport::writeFile(path, WordReviewExport::csv(rows));
        WordReviewExport::writeFile(cards, WordReviewExport::flashCards(rows));
    } catch (...) {
        _notice(QStringLiteral("Export failed: ") + describeHttpError(std::current_exception()));
        co_return;
    }
    _notice(QStringLiteral("Exported %1 to %2 and %3.")
               .arg(wordsText(rows.size()), QFileInfo(path).fileName(), QFileInfo(cards).fileName()));
}

} // namespace kestrune
