#pragma once

#include "data/repositories/word_review_repository.h"
#include "data/review/word_review_export.h"
#include "ui/page_stack.h"

#include <QCoroTask>
#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace kestrune {

class ErrorPage;
class GeneratedPronunciations;
class MaterialButton;
class ScreenServices;
struct DictionaryEntry;
struct WordPracticeResult;

// The weak-word review: the words due today with their last score, sentence and trend. A row
// opens the word practice sheet (or the dictionary sheet), and the practice's score moves the
// word's box. Read afresh when built and after each practice.
class WordReviewScreen : public QWidget {
    Q_OBJECT
public:
    enum class Page { Loading, Failed, Empty, List };

    // Asks where Export… writes the spreadsheet file; an empty answer cancels. The flash cards
    // go beside it.
    using ExportPathChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

    explicit WordReviewScreen(ScreenServices& services, QWidget* parent = nullptr);

    Page page() const { return _pages->page(); }
    const QList<DueReviewWord>& dueWords() const { return _due; }
    const WordReviewSummary& summary() const { return _summary; }
    void setExportPathChooser(ExportPathChooser chooser) { _choosePath = std::move(chooser); }

    // "today", "tomorrow", or "on Sat 19 Dec".
    static QString dueText(QDate due, QDate today);
    // The line after a practice: the score and where the word goes.
    static QString practiceOutcomeText(const ReviewWordState& after, double score, QDate today);
    // The flash-card file beside a spreadsheet file: "review.csv" → "review-cards.txt".
    static QString flashCardPath(const QString& csvPath);

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _practise(int index);
    QCoro::Task<void> _openDictionary(int index);
    QCoro::Task<void> _export();
    QDate _today() const;
    QWidget* _buildEmptyPage();
    void _showList();
    void _showEmpty();
    QCoro::Task<void> _recordPractice(ReviewWordState word, WordPracticeResult practised);
    void _keepNotes(const QString& foldedWord, const DictionaryEntry& entry);
    void _notice(const QString& text);

    ScreenServices& _services;
    PageStack<Page>* _pages;
    ErrorPage* _failed;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyText = nullptr;
    QList<DueReviewWord> _due;
    WordReviewSummary _summary;
    bool _sheetOpen = false;
    // What the dictionary said of words looked up here; the export prefers it to generated IPA.
    QHash<QString, WordNotes> _notes;
    // IPA made on this computer for the words the dictionary was not asked about.
    std::shared_ptr<GeneratedPronunciations> _generated;
    ExportPathChooser _choosePath;
};

} // namespace kestrune
