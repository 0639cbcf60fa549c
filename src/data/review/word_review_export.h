#pragma once

#include "data/review/word_review_rules.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kestrune {

// What the dictionary gave for a word: its pronunciation and its gloss.
struct WordNotes {
    QString ipa;
    QString gloss;
};
// The notes of a folded word, absent where the dictionary has not been asked.
using WordNotesLookup = std::function<std::optional<WordNotes>(const QString& foldedWord)>;

// One exported word.
struct ReviewExportRow {
    QString word;
    QString sentence;
    double lastScore = 0;
    int timesMissed = 0;
    int timesPractised = 0;
    int box = 1;
    QString ipa;
    QString gloss;
    bool operator==(const ReviewExportRow&) const = default;
};

// The review's words as a spreadsheet file (CSV) and as a file a flash-card program imports
// (one card a line, front and back separated by a tab).
class WordReviewExport {
public:
    static const QString csvHeader;

    static QList<ReviewExportRow> rows(const QList<ReviewWordState>& words, const WordNotesLookup& notes = {});

    // UTF-8 with a byte-order mark (spreadsheets then read the text as UTF-8), a header line,
    // CRLF line ends; the score as a whole number.
    static QByteArray csv(const QList<ReviewExportRow>& rows);
    // UTF-8, one line per word: "word — sentence" TAB "IPA — gloss".
    static QByteArray flashCards(const QList<ReviewExportRow>& rows);

    // One CSV text field: quoted when it holds a comma, a quote or a line break, quotes
    // doubled; text a spreadsheet would run as a formula (= + - @ first) starts with ' instead.
    static QString csvField(const QString& text);
    // A word's British and American transcriptions as one field: "/wˈɔːtə/" when they agree
    // or only one is known, "UK /wˈɔːtə/ · US /wˈɔːɾɚ/" when they differ; slashes already
    // around either are not doubled. Empty when neither is known.
    static QString ipaText(const QString& uk, const QString& us);
    // One flash-card field: tabs and line breaks become single spaces.
    static QString flashCardField(const QString& text);

    // Writes content to path through a sibling file, so an existing export is replaced whole
    // or not at all. A StateError naming the path when it cannot.
    static void writeFile(const QString& path, const QByteArray& content);
};

} // namespace kestrune
