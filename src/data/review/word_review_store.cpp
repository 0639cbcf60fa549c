#include "data/review/word_review_store.h"

#include <QHash>

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

QString scoresJson(const QList<double>& scores)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (double score : scores)
        array.push_back(score);
    return QString::fromStdString(array.dump());
}

QList<double> scoresFromJson(const QString& text)
{
    // Only this class writes the column; anything else reads as no trend rather than failing.
    QList<double> scores;
    const auto decoded = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!decoded.is_array())
        return scores;
    for (const auto& value : decoded) {
        if (value.is_number())
            scores << value.get<double>();
    }
    return scores;
}

QDate dayOfUnixSeconds(qint64 seconds)
{
    qint64 days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    return QDate(1970, 1, 1).addDays(days);
}

template <class T>
std::optional<T> optionalAs(const SqlValue& value)
{
    if (const T* v = std::get_if<T>(&value))
        return *v;
    return std::nullopt;
}

// One stored word with the types the attempt reader demands, or absent.
std::optional<WordAssessment> storedWord(const SqlRow& row)
{
    // Columns: element type, word type, word, accuracy type, accuracy, offset type, offset,
    // duration type, duration.
    const auto type = [&](int i) { return optionalAs<QString>(row[i]).value_or(QString()); };
    if (type(0) != QLatin1String("object") || type(1) != QLatin1String("text"))
        return std::nullopt;
    const QString accuracyType = type(3);
    if (accuracyType != QLatin1String("real") && accuracyType != QLatin1String("integer"))
        return std::nullopt;
    WordAssessment word;
    word.word = optionalAs<QString>(row[2]).value_or(QString());
    word.accuracy = std::holds_alternative<double>(row[4]) ? std::get<double>(row[4]) : double(std::get<qint64>(row[4]));
    const auto integerOrAbsent = [&](int typeColumn, std::optional<qint64>& out) {
        const QString t = type(typeColumn);
        if (t.isEmpty() || t == QLatin1String("null"))
            return true;
        if (t != QLatin1String("integer"))
            return false;
        out = std::get<qint64>(row[typeColumn + 1]);
        return true;
    };
    if (!integerOrAbsent(5, word.offsetMs) || !integerOrAbsent(7, word.durationMs))
        return std::nullopt;
    return word;
}

const QString storedWordsSql = QStringLiteral(
    "SELECT type, json_type(value, '$.word'), value ->> '$.word', json_type(value, '$.accuracy'), value ->> '$.accuracy', "
    "json_type(value, '$.offset_ms'), value ->> '$.offset_ms', json_type(value, '$.duration_ms'), "
    "value ->> '$.duration_ms' FROM json_each(?) ORDER BY key");

} // namespace

ReviewWordState WordReviewStore::fromRow(const ReviewWordRow& row)
{
    ReviewWordState state;
    state.word = row.word;
    state.displayWord = row.displayWord;
    state.box = int(row.box);
    state.dueDay = row.dueDay ? WordReviewRules::dayFromKey(*row.dueDay) : std::nullopt;
    state.lastScore = row.lastScore;
    state.timesMissed = int(row.timesMissed);
    state.timesPractised = int(row.timesPractised);
    state.recentScores = scoresFromJson(row.recentScoresJson);
    state.sentence = row.sentence;
    state.clip = ReviewClip{row.attemptId, row.segmentId, row.episodeId, row.segmentIndex, row.offsetMs, row.durationMs};
    return state;
}

ReviewWordPatch WordReviewStore::toPatch(const ReviewWordState& state)
{
    ReviewWordPatch p;
    p.word = state.word;
    p.displayWord = state.displayWord;
    p.box = qint64(state.box);
    p.dueDay = state.dueDay ? std::optional<QString>(WordReviewRules::dayKey(*state.dueDay)) : std::optional<QString>();
    p.lastScore = state.lastScore;
    p.timesMissed = qint64(state.timesMissed);
    p.timesPractised = qint64(state.timesPractised);
    p.recentScoresJson = scoresJson(state.recentScores);
    p.sentence = state.sentence;
    p.attemptId = state.clip.attemptId;
    p.segmentId = state.clip.segmentId;
    p.episodeId = state.clip.episodeId;
    p.segmentIndex = state.clip.segmentIndex;
    p.offsetMs = state.clip.offsetMs;
    p.durationMs = state.clip.durationMs;
    return p;
}

std::optional<ReviewWordState> WordReviewStore::load(SqlSession& s, const QString& foldedWord)
{
    const auto row = s.getSingleOrNull(Select<ReviewWords>().where(ReviewWords::word.eq(foldedWord)));
    if (!row)
        return std::nullopt;
    return fromRow(*row);
}

void WordReviewStore::save(SqlSession& s, const ReviewWordState& state)
{
    s.insert<ReviewWords>(toPatch(state), InsertMode::Replace);
}

void WordReviewStore::apply(SqlSession& s, const QList<TakeWordScore>& scores, QDate day, const ReviewClip& clip,
                            const QString& sentence)
{
    for (const TakeWordScore& score : scores) {
        const auto before = load(s, score.word);
        const auto after = WordReviewRules::afterTake(before, score, day, clip, sentence);
        if (after && after != before)
            save(s, *after);
    }
}

void WordReviewStore::recordAttempt(SqlSession& s, qint64 attemptId, qint64 segmentId, const QList<WordAssessment>& words)
{
    if (words.isEmpty())
        return;
    const auto segment = s.getSingleOrNull(Select<Segments>().where(Segments::id.eq(segmentId)));
    if (!segment)
        return;
    const auto created = s.customSelect(QStringLiteral("SELECT \"created_at\" FROM \"segment_attempts\" WHERE \"id\" = ?"),
                                        {SqlValue(attemptId)});
    if (created.isEmpty() || !std::holds_alternative<qint64>(created[0][0]))
        return;
    const ReviewClip clip{attemptId, segmentId, segment->episodeId, segment->segmentIndex, {}, {}};
    apply(s, WordReviewRules::takeWordScores(words), dayOfUnixSeconds(std::get<qint64>(created[0][0])), clip,
          segment->referenceText);
}

void WordReviewStore::recordWordPractice(SqlSession& s, qint64 attemptId, qint64 segmentId, const WordAssessment& word,
                                         QDate day)
{
    const auto segment = s.getSingleOrNull(Select<Segments>().where(Segments::id.eq(segmentId)));
    if (!segment)
        return;
    const ReviewClip clip{attemptId, segmentId, segment->episodeId, segment->segmentIndex, {}, {}};
    apply(s, WordReviewRules::takeWordScores({word}), day, clip, segment->referenceText);
}

qint64 WordReviewStore::rebuild(SqlSession& s)
{
    s.remove<ReviewWords>(std::nullopt);
    const auto attempts = s.customSelect(
        QStringLiteral("SELECT a.\"id\", a.\"created_at\", a.\"segment_id\", g.\"episode_id\", g.\"segment_index\", "
                       "g.\"reference_text\", a.\"words_json\" FROM \"segment_attempts\" a "
                       "JOIN \"segments\" g ON g.\"id\" = a.\"segment_id\" "
                       "WHERE json_valid(a.\"words_json\") AND json_type(a.\"words_json\") = 'array' "
                       "ORDER BY a.\"created_at\", a.\"id\""),
        {});
    QHash<QString, ReviewWordState> states;
    QList<WordAssessment> words;
    for (const SqlRow& attempt : attempts) {
        const auto attemptId = optionalAs<qint64>(attempt[0]);
        const auto createdAt = optionalAs<qint64>(attempt[1]);
        const auto segmentId = optionalAs<qint64>(attempt[2]);
        const auto episodeId = optionalAs<qint64>(attempt[3]);
        const auto segmentIndex = optionalAs<qint64>(attempt[4]);
        if (!attemptId || !createdAt || !segmentId || !episodeId || !segmentIndex)
            continue;
        words.clear();
        bool readable = true;
        for (const SqlRow& element : s.customSelect(storedWordsSql, {attempt[6]})) {
            auto word = storedWord(element);
            if (!word) {
                readable = false;
                break;
            }
            words << std::move(*word);
        }
        // The attempt reader refuses such words too: the attempt as a whole is not read.
        if (!readable)
            continue;
        const ReviewClip clip{*attemptId, *segmentId, *episodeId, *segmentIndex, {}, {}};
        const QString sentence = optionalAs<QString>(attempt[5]).value_or(QString());
        const QDate day = dayOfUnixSeconds(*createdAt);
        for (const TakeWordScore& score : WordReviewRules::takeWordScores(words)) {
            const auto found = states.find(score.word);
            const std::optional<ReviewWordState> before =
                found == states.end() ? std::nullopt : std::optional<ReviewWordState>(*found);
            auto after = WordReviewRules::afterTake(before, score, day, clip, sentence);
            if (after)
                states.insert(score.word, std::move(*after));
        }
    }
    for (const ReviewWordState& state : std::as_const(states))
        s.insert<ReviewWords>(toPatch(state));
    return states.size();
}

} // namespace kestrune
