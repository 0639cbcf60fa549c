/*
 * Turns reviewed words into export rows and the rows into file bytes, either CSV or flash-card
 * text. The rows come first, from the review states plus an optional dictionary lookup; csv and
 * flashCards then work from the same rows, each with its own field cleaner. Writing to disk is a
 * separate step that takes finished bytes, so a failed write leaves nothing to undo in the
 * formatting. No state is shared between calls.
 */
#include "data/review/word_review_export.h"

#include "core/util/app_exception.h"
#include "core/util/file_replace.h"

#include <QFile>

#include <cmath>

namespace kestrune {

namespace {

const QString cardSeparator = QStringLiteral(" \u2014 ");

// The separator appears only between two non-empty parts, so a word without a sentence, or a gloss
// without a transcription, gets no dangling dash.
QString joined(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + cardSeparator + b;
}

// Rounds halves up: 79.5 becomes 80 and 79.4 becomes 79. The integer cast keeps decimals out of
// the column.
QString wholeScore(double score)
{
    return QString::number(qint64(std::floor(score + 0.5)));
}

} // namespace

// The column order must match the field list in csv. The names go out unquoted, so none may hold a
// comma.
const QString WordReviewExport::csvHeader =
    QStringLiteral("word,sentence,last score,times missed,times practised,box,IPA,gloss");

QList<ReviewExportRow> WordReviewExport::rows(const QList<ReviewWordState>& words, const WordNotesLookup& notes)
{
    QList<ReviewExportRow> rows;
    rows.reserve(words.size());
    for (const ReviewWordState& word : words) {
        // Filled by position, so reordering the members of ReviewExportRow would put values in the
        // wrong columns.
        ReviewExportRow row{word.displayWord, word.sentence, word.lastScore, word.timesMissed, word.timesPractised,
                            word.box, {}, {}};
        // The default lookup is an empty std::function, which would throw if called.
        if (notes) {
            if (const auto found = notes(word.word)) {
                row.ipa = found->ipa;
                row.gloss = found->gloss;
            }
        }
        rows << row;
    }
    return rows;
}

QString WordReviewExport::csvField(const QString& text)
{
    QString field = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes in before the quoting test, so a field can get both: =A,B becomes
    // "'=A,B".
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
                       || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!quote)
        return field;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too.
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString WordReviewExport::ipaText(const QString& uk, const QString& us)
{
    // Strips surrounding slashes and brackets, so a text made only of them counts as unknown.
    const auto bare = [](const QString& ipa) {
        QString text = ipa.trimmed();
        while (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('[')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char(']')))
            text.chop(1);
        return text.trimmed();
    };
    const QString british = bare(uk);
    const QString american = bare(us);
    const auto slashed = [](const QString& ipa) { return QLatin1Char('/') + ipa + QLatin1Char('/'); };
    if (british.isEmpty() && american.isEmpty())
        return {};
    if (british.isEmpty() || american.isEmpty() || british == american)
        return slashed(british.isEmpty() ? american : british);
    return QStringLiteral("UK ") + slashed(british) + QStringLiteral(" · US ") + slashed(american);
}

QString WordReviewExport::flashCardField(const QString& text)
{
    QString field;
    field.reserve(text.size());
    // A break is only remembered here and written when a later character arrives. That turns a run
    // of breaks into one space and drops breaks at either end.
    bool space = false;
    for (QChar c : text) {
        const bool breakOrTab = c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
                                || c == QChar(0x2028) || c == QChar(0x2029);
        if (breakOrTab) {
            space = true;
            continue;
        }
        if (space && !field.isEmpty() && !field.endsWith(QLatin1Char(' ')))
            field += QLatin1Char(' ');
        space = false;
        field += c;
    }
    return field;
}

QByteArray WordReviewExport::csv(const QList<ReviewExportRow>& rows)
{
    QString text = csvHeader + QStringLiteral("\r\n");
    for (const ReviewExportRow& row : rows) {
        const QStringList fields{csvField(row.word),          csvField(row.sentence),
                                 wholeScore(row.lastScore),   QString::number(row.timesMissed),
                                 QString::number(row.timesPractised), QString::number(row.box),
                                 csvField(row.ipa),           csvField(row.gloss)};
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // The mark is added as raw bytes after the encoding, once, ahead of the header.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray WordReviewExport::flashCards(const QList<ReviewExportRow>& rows)
{
    QString text;
    for (const ReviewExportRow& row : rows) {
        const QString front = joined(flashCardField(row.word), flashCardField(row.sentence));
        const QString back = joined(flashCardField(row.ipa), flashCardField(row.gloss));
        // The cleaned fields hold no tab or line feed, so these two are the only ones on the
        // card's line. A word without notes keeps its tab and has an empty back.
        text += front + QLatin1Char('\t') + back + QLatin1Char('\n');
    }
    return text.toUtf8();
}

void WordReviewExport::writeFile(const QString& path, const QByteArray& content)
{
    const QString part = partFilePath(path);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StateError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // Writes are buffered, so a full disk may show only at the flush; both results count.
    const bool written = file.write(content) == content.size() && file.flush();
    // Closed before the part file is moved or removed, since some systems refuse either on an open
    // file.
    file.close();
    if (!written) {
        QFile::remove(part);
        throw StateError(QStringLiteral("Cannot write %1: the disk refused the data.").arg(path));
    }
    try {
        replaceFile(part, path);
    } catch (...) {
        // Removes the part file whatever was thrown, then passes the same exception on.
        QFile::remove(part);
        throw;
    }
}

} // namespace kestrune
