/*
 * Cleans caption text, decides whether it holds enough to be spoken, and lays out a transcript.
 * sanitizeReferenceText is the base step: it replaces bracketed tags and then normalises white
 * space, and the other functions build on its result. A segment's sentence is chosen between its
 * stored text and its word timings, with the stored text as the fallback whenever the timings are
 * unusable. The transcript path cleans each line, splits the lines into sentences and groups those
 * into paragraphs.
 */
#include "core/util/reference_text_sanitize.h"

#include "core/util/ecma_text.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace kestrune {

namespace {

const QRegularExpression& bracketCaptionTag()
{
    // At least one character must stand between the brackets, so "[]" stays in the text, as does a
    // "[" that is never closed.
    static const QRegularExpression pattern(QStringLiteral("\\[[^\\]]+\\]"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& whiteSpaceRun()
{
    static const QRegularExpression pattern(QLatin1Char('[') + ecmaWhiteSpaceClass() + QStringLiteral("]+"));
    return pattern;
}

// True when collapsing runs and trimming would change the text.
bool needsCollapse(const QString& text)
{
    // White space may stay only as a single plain space between two other characters: "a b"
    // returns false, while " a", "a  b" and a tab between words return true.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isEcmaWhiteSpace(c))
            continue;
        if (c != QLatin1Char(' ') || i == 0 || i + 1 == text.size() || isEcmaWhiteSpace(text[i + 1]))
            return true;
    }
    return false;
}

QString collapseAndTrim(const QString& text)
{
    if (!needsCollapse(text))
        return text;
    // Runs shrink first, so trimming has at most one space to remove at each end.
    return trimEcmaWhiteSpace(ecmaReplace(text, whiteSpaceRun(), QStringLiteral(" ")));
}

// Digits, accented letters and other scripts do not count, so "42" gives 0 and "né" gives 1.
int asciiLetterCount(const QString& text)
{
    int count = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
            ++count;
    }
    return count;
}

// The words of the timings without ambient tags, or absent when the text cannot be read
// as an array of objects whose "word" is a string, null or missing.
std::optional<QStringList> spokenWords(const QString& wordTimingsJson)
{
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value
    // and is tested below.
    const nlohmann::ordered_json timings = nlohmann::ordered_json::parse(wordTimingsJson.toStdString(), nullptr, false);
    if (timings.is_discarded() || !timings.is_array())
        return std::nullopt;
    QStringList words;
    for (const auto& element : timings) {
        // One malformed element rejects the whole list, so the caller falls back to the stored
        // text instead of using a sentence with gaps.
        if (!element.is_object())
            return std::nullopt;
        QString word;
        const auto it = element.find("word");
        if (it != element.end() && !it->is_null()) {
            if (!it->is_string())
                return std::nullopt;
            word = QString::fromStdString(it->get<std::string>());
        }
        if (isAmbientCaptionToken(trimEcmaWhiteSpace(word)))
            continue;
        // An empty word is kept too; the extra space it causes in the joined text is collapsed by
        // the caller's sanitizing.
        words << word;
    }
    return words;
}

} // namespace

QString sanitizeReferenceText(const QString& text)
{
    // Without an opening bracket there is no tag to replace.
    if (!text.contains(QLatin1Char('[')))
        return collapseAndTrim(text);
    // The space keeps neighbours apart: "one[noise]two" becomes "one two", not "onetwo".
    return collapseAndTrim(ecmaReplace(text, bracketCaptionTag(), QStringLiteral(" ")));
}

bool isAmbientCaptionToken(const QString& word)
{
    // The class stops at the first closing bracket, so "[a] b [c]" passes the check of both ends
    // below but does not match here.
    static const QRegularExpression ambient(QStringLiteral("^\\[[^\\]]+\\]\\z"), QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = trimEcmaWhiteSpace(word);
    // Most words are not bracketed; the pattern needs both ends anyway.
    if (!trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']')))
        return false;
    const SurrogateShield shield(trimmed);
    return ambient.match(shield.text()).hasMatch();
}

bool isListenOnlyReferenceText(const std::optional<QString>& text)
{
    // "OK" has two letters and is spoken; "I", "42" and "[Music]" are only listened to.
    return asciiLetterCount(sanitizeReferenceText(text.value_or(QString()))) < 2;
}

QString referenceTextFromSegment(const QString& referenceText, const std::optional<QString>& wordTimingsJson)
{
    const QString stored = sanitizeReferenceText(referenceText);
    if (!wordTimingsJson || wordTimingsJson->isEmpty())
        return stored;
    const std::optional<QStringList> words = spokenWords(*wordTimingsJson);
    if (!words)
        return stored;
    // Sanitizing the joined words also removes a tag split over several of them: "[loud" and
    // "music]" are not ambient tokens alone, but together form "[loud music]".
    const QString fromWords = sanitizeReferenceText(words->join(QLatin1Char(' ')));
    if (fromWords.isEmpty())
        return stored;
    // At equal length the words win. A shorter result counts as incomplete: "Hello" (5) loses to
    // the stored "Hello there" (11).
    return fromWords.size() >= stored.size() ? fromWords : stored;
}

bool isListenOnlySegment(const QString& referenceText, const std::optional<QString>& wordTimingsJson)
{
    return isListenOnlyReferenceText(referenceTextFromSegment(referenceText, wordTimingsJson));
}

QString cleanCaptionLine(const QString& line)
{
    const QString ws = ecmaWhiteSpaceClass();
    QString text = sanitizeReferenceText(line);
    // Takes markers at the line start or after white space, together with the white space around
    // them. A single ">" is left alone in both passes.
    text = ecmaReplace(text, QRegularExpression(QStringLiteral("(?:^|[%1])>>+[%1]*").arg(ws)), QStringLiteral(" "));
    // Catches the markers still attached to a word, so "one>>two" becomes "one two".
    text = ecmaReplace(text, QRegularExpression(QStringLiteral("[%1]*>>+[%1]*").arg(ws)), QStringLiteral(" "));
    return collapseAndTrim(text);
}

QString formatEpisodeTranscript(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        const QString cleaned = cleanCaptionLine(line);
        // Lines with fewer than two letters are left out of the transcript, as they are out of
        // speaking practice.
        if (!cleaned.isEmpty() && !isListenOnlyReferenceText(cleaned))
            kept << cleaned;
    }
    if (kept.isEmpty())
        return QString();

    // The look-around consumes only the white space, so punctuation and capitals stay in the
    // pieces. "Stop. Go on." splits in two, while "approx. ten" stays whole because a lower-case
    // letter follows.
    const QRegularExpression boundary(QStringLiteral("(?<=[.!?])[%1]+(?=[A-Z\\x{201C}\"\\x{2018}])").arg(ecmaWhiteSpaceClass()));
    QStringList sentences;
    for (const QString& line : kept) {
        // The split runs on the shielded text, and each piece is restored before it is trimmed and
        // stored.
        const SurrogateShield shield(line);
        bool any = false;
        for (const QString& piece : shield.text().split(boundary)) {
            const QString sentence = trimEcmaWhiteSpace(shield.restore(piece));
            if (!sentence.isEmpty()) {
                sentences << sentence;
                any = true;
            }
        }
        // A line that yields no piece is kept whole, so no kept caption is lost.
        if (!any)
            sentences << line;
    }

    // One straight double quote may follow the closing mark.
    const QRegularExpression closing(QStringLiteral("[.!?]\"?\\z"));
    QStringList paragraphs;
    QStringList current;
    for (const QString& sentence : sentences) {
        current << sentence;
        const bool punctuated = closing.match(SurrogateShield(sentence).text()).hasMatch();
        // Two sentences close a paragraph if the second ends in punctuation; otherwise a third
        // closes it whatever its ending. So "A." and "B." form one paragraph, while "A." and "b"
        // wait for the next sentence.
        if ((punctuated && current.size() >= 2) || current.size() >= 3) {
            paragraphs << current.join(QLatin1Char(' '));
            current.clear();
        }
    }
    // The remainder becomes a last paragraph, possibly of a single sentence.
    if (!current.isEmpty())
        paragraphs << current.join(QLatin1Char(' '));
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace kestrune
