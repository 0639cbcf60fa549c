/*
 * Decides which words count as the same, how a take's scores reduce to one per word, and how a
 * score moves a word through the review's boxes. Takes go through takeWordScores, which cleans,
 * folds and reduces them, and then reach applyTake one word at a time; practice in the review goes
 * through afterReviewPractice instead. Both paths record the score through _pushScore. The
 * functions keep no state of their own and read no clock: the caller passes in the day, so
 * replaying the same takes in the same order gives the same result.
 */
#include "data/review/word_review_rules.h"

#include "core/theme/score_bands.h"
#include "core/util/app_exception.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Letters, digits, combining marks and the apostrophe belong to a word; the rest around it is
// punctuation or space.
bool belongsToWord(char32_t c)
{
    return c == U'\'' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Reads a surrogate pair as one character and reports its length in QChars. An unpaired surrogate
// comes back alone with length 1, so a caller's loop still advances.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype& length)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    length = 1;
    return c.unicode();
}

char32_t codePointBefore(const QString& text, qsizetype end, qsizetype& length)
{
    const QChar c = text.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(text.at(end - 2), c);
    }
    length = 1;
    return c.unicode();
}

// Cuts from the two ends only, so the hyphen in "well-known" stays. Text with no word character
// ends with begin equal to end and gives an empty string.
QString trimToWord(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    qsizetype length = 1;
    while (begin < end && !belongsToWord(codePointAt(text, begin, length)))
        begin += length;
    while (end > begin && !belongsToWord(codePointBefore(text, end, length)))
        end -= length;
    return text.mid(begin, end - begin);
}

bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString WordReviewRules::displayForm(const QString& word)
{
    // ASCII text is already in composed form, so the common case skips the normalization.
    QString text = isAscii(word) ? word : word.normalized(QString::NormalizationForm_C);
    // Must run before the trimming: belongsToWord knows only the straight apostrophe, and a curly
    // one at the start of a word would be cut off as punctuation.
    for (QChar& c : text) {
        if (c == QChar(0x2019) || c == QChar(0x2018) || c == QChar(0x02BC))
            c = QLatin1Char('\'');
    }
    text = trimToWord(text);
    // Quoted in single quotes ('word'): the quotes are not part of it. A lone leading or
    // trailing apostrophe ('tis, dogs') is.
    while (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = trimToWord(text.mid(1, text.size() - 2));
    // An apostrophe counts as a word character, so one standing alone survives the trimming and
    // has to be dropped here.
    if (text == QStringLiteral("'"))
        return {};
    return text;
}

QString WordReviewRules::foldWord(const QString& word)
{
    return displayForm(word).toCaseFolded();
}

// NaN is neither a miss nor green, as both comparisons are false; takeWordScores and
// afterReviewPractice therefore turn non-finite scores away first.
bool WordReviewRules::isMiss(double score)
{
    return score < ScoreBands::fairFrom;
}

bool WordReviewRules::isGreen(double score)
{
    return score >= ScoreBands::goodFrom;
}

int WordReviewRules::intervalDays(int box)
{
    // Doubles per box: box 3 gives 1 << 2, or 4 days. The clamp keeps the shift in range, so box 0
    // gives 1 day and box 9 gives 16.
    return 1 << (std::clamp(box, 1, boxCount) - 1);
}

QList<TakeWordScore> WordReviewRules::takeWordScores(const QList<WordAssessment>& words)
{
    QList<TakeWordScore> occurrences;
    occurrences.reserve(words.size());
    for (const WordAssessment& word : words) {
        if (!std::isfinite(word.accuracy))
            continue;
        QString display = displayForm(word.word);
        if (display.isEmpty())
            continue;
        // The same key foldWord would give, without working out the display form twice. It must be
        // taken before display is moved from below.
        QString key = display.toCaseFolded();
        occurrences << TakeWordScore{std::move(key), std::move(display), word.accuracy, word.offsetMs, word.durationMs};
    }
    return worstPerWord(occurrences);
}

QList<TakeWordScore> WordReviewRules::worstPerWord(const QList<TakeWordScore>& occurrences)
{
    QList<TakeWordScore> scores;
    scores.reserve(occurrences.size());
    // A take has a sentence's worth of words: a scan beats a hash here.
    for (const TakeWordScore& occurrence : occurrences) {
        auto same = std::find_if(scores.begin(), scores.end(),
                                 [&](const TakeWordScore& seen) { return seen.word == occurrence.word; });
        if (same == scores.end())
            scores << occurrence;
        else if (occurrence.score < same->score)
            *same = occurrence;
    }
    return scores;
}

// Drops the oldest scores beyond recentScoreCount, so after a ninth score the list holds the
// second to the ninth.
void WordReviewRules::_pushScore(ReviewWordState& state, double score)
{
    state.lastScore = score;
    state.recentScores << score;
    while (state.recentScores.size() > recentScoreCount)
        state.recentScores.removeFirst();
}

std::optional<ReviewWordState> WordReviewRules::afterTake(const std::optional<ReviewWordState>& state,
                                                          const TakeWordScore& score, QDate day, const ReviewClip& clip,
                                                          const QString& sentence)
{
    // Works on a copy, which lets the caller compare the states before and after and skip saving
    // an unchanged one.
    std::optional<ReviewWordState> next = state;
    applyTake(next, score, day, clip, sentence);
    return next;
}

void WordReviewRules::applyTake(std::optional<ReviewWordState>& state, const TakeWordScore& score, QDate day,
                                const ReviewClip& clip, const QString& sentence)
{
    const bool miss = isMiss(score.score);
    if (!state) {
        if (!miss)
            return;
        state.emplace();
    } else if (miss) {
        // A word already due sooner stays due then: a miss never puts a practice further off.
        const QDate tomorrow = day.addDays(1);
        if (!state->dueDay || *state->dueDay > tomorrow)
            state->dueDay = tomorrow;
    }
    ReviewWordState& next = *state;
    if (miss) {
        // Reached without a due day only by a word just added; the branch above has already set
        // one for a known word, mastered ones included.
        if (!next.dueDay)
            next.dueDay = day.addDays(1);
        next.word = score.word;
        next.displayWord = score.displayWord;
        next.box = 1;
        ++next.timesMissed;
    }
    _pushScore(next, score.score);
    // A miss makes this take the word's clip; so does a retake of the clip's own segment,
    // whose saved recording now holds this take.
    if (miss || clip.segmentId == next.clip.segmentId) {
        next.sentence = sentence;
        next.clip = clip;
        // The timing comes from the word's own score, since one clip is passed for the whole take.
        // It must follow the copy, which would overwrite it.
        next.clip.offsetMs = score.offsetMs;
        next.clip.durationMs = score.durationMs;
    }
}

ReviewWordState WordReviewRules::afterReviewPractice(ReviewWordState state, double score, QDate day)
{
    // Checked before anything changes, as mastered words have no due day to move.
    if (state.mastered())
        throw StateError(QStringLiteral("\"%1\" is mastered and no longer in the review.").arg(state.displayWord));
    if (!std::isfinite(score))
        throw StateError(QStringLiteral("The practice of \"%1\" has no score.").arg(state.displayWord));
    ++state.timesPractised;
    _pushScore(state, score);
    if (isGreen(score)) {
        if (state.box >= boxCount) {
            // Clearing the due day is what marks the word mastered; the box stays at the last one.
            state.dueDay.reset();
        } else {
            ++state.box;
            // Uses the box just reached: a green score in box 1 moves the word to box 2, due in 2
            // days.
            state.dueDay = day.addDays(intervalDays(state.box));
        }
        return state;
    }
    // A score between the two bands also sends the word back to box 1, but does not count as a
    // miss.
    if (isMiss(score))
        ++state.timesMissed;
    state.box = 1;
    state.dueDay = day.addDays(intervalDays(1));
    return state;
}

QDate WordReviewRules::dayOf(const QDateTime& instant)
{
    // The date is taken after the conversion: 00:30 on 5 March at UTC+2 belongs to 4 March.
    return instant.toUTC().date();
}

QString WordReviewRules::dayKey(QDate day)
{
    // "yyyy-MM-dd" with ASCII digits whatever the locale.
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

std::optional<QDate> WordReviewRules::dayFromKey(const QString& key)
{
    const QDate day = QDate::fromString(key, Qt::ISODate);
    // The length test turns away longer text that begins with a valid date, such as a date
    // followed by a time.
    if (!day.isValid() || key.size() != 10)
        return std::nullopt;
    return day;
}

} // namespace kestrune
