#include "data/review/word_review_store.h"

#include <SQLiteCpp/Statement.h>

#include <QHash>

#include <nlohmann/json.hpp>

#include <charconv>
#include <deque>
#include <limits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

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

// The review's words as the history spells them: each distinct spelling is folded once, and
// each folded word gets a number, since a learner's history repeats the same few thousand
// words many times over. An open-addressing table: this lookup runs for every stored word.
class Spellings {
public:
    struct Spelling {
        int word; // -1: folds to nothing
        QString display;
    };

    Spellings() : _slots(4096) {}

    // The reference stays valid for the life of this object.
    const Spelling& of(std::string_view utf8)
    {
        const quint64 hash = _hashOf(utf8);
        size_t i = size_t(hash) & (_slots.size() - 1);
        while (true) {
            const Slot& slot = _slots[i];
            if (slot.spelling < 0)
                return _add(i, hash, utf8);
            if (slot.hash == hash && std::string_view(_bytes).substr(slot.offset, slot.length) == utf8)
                return _spellings[size_t(slot.spelling)];
            i = (i + 1) & (_slots.size() - 1);
        }
    }
    const QString& word(int number) const { return _words[number]; }

private:
    struct Slot {
        quint64 hash = 0;
        size_t offset = 0;
        size_t length = 0;
        int spelling = -1;
    };

    static quint64 _hashOf(std::string_view text)
    {
        quint64 hash = 14695981039346656037ull; // FNV-1a
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return hash ^ (hash >> 29);
    }

    const Spelling& _add(size_t at, quint64 hash, std::string_view utf8)
    {
        const QString display = WordReviewRules::displayForm(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        int word = -1;
        if (!display.isEmpty()) {
            const QString key = display.toCaseFolded();
            word = _numbers.value(key, int(_words.size()));
            if (word == _words.size()) {
                _numbers.insert(key, word);
                _words << key;
            }
        }
        _slots[at] = Slot{hash, _bytes.size(), utf8.size(), int(_spellings.size())};
        _bytes.append(utf8);
        _spellings.push_back(Spelling{word, display});
        const Spelling& added = _spellings.back();
        // Half full at most, so that probes stay short.
        if (_spellings.size() * 2 > _slots.size())
            _grow();
        return added;
    }

    void _grow()
    {
        std::vector<Slot> bigger(_slots.size() * 2);
        for (const Slot& slot : _slots) {
            if (slot.spelling < 0)
                continue;
            size_t i = size_t(slot.hash) & (bigger.size() - 1);
            while (bigger[i].spelling >= 0)
                i = (i + 1) & (bigger.size() - 1);
            bigger[i] = slot;
        }
        _slots = std::move(bigger);
    }

    std::vector<Slot> _slots;
    std::string _bytes;
    std::deque<Spelling> _spellings; // a deque keeps references valid as it grows
    QHash<QString, int> _numbers;
    QList<QString> _words;
};

// One stored word: a view of its text's bytes, its accuracy and its timing.
struct StoredWord {
    std::string_view text;
    double accuracy = 0;
    std::optional<qint64> offsetMs;
    std::optional<qint64> durationMs;
};

enum class Scan { Read, Unreadable, Unusual };

// Reads the words text of an attempt in the form the program writes it (an array of flat
// objects) by the attempt reader's rules: a missing or null member takes its default, a member
// of the wrong type makes the attempt unreadable. Anything unusual (nested values, escapes,
// numbers out of range, bad syntax) is left to the full reader.
class WordsScanner {
public:
    explicit WordsScanner(std::string_view text) : _p(text.data()), _end(text.data() + text.size()) {}

    Scan scan(std::vector<StoredWord>& words)
    {
        skipSpace();
        if (_p == _end)
            return Scan::Read; // an empty text holds no words
        if (!peek('['))
            return Scan::Unusual;
        skipSpace();
        if (peek(']'))
            return finish();
        while (true) {
            skipSpace();
            if (!peek('{'))
                return Scan::Unusual;
            const Scan member = object(words.emplace_back());
            if (member != Scan::Read)
                return member;
            skipSpace();
            if (peek(','))
                continue;
            if (peek(']'))
                return finish();
            return Scan::Unusual;
        }
    }

private:
    enum class Kind { String, Integer, Real, Null, Boolean };

    Scan finish()
    {
        skipSpace();
        return _p == _end ? Scan::Read : Scan::Unusual;
    }

    void skipSpace()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }

    bool peek(char c)
    {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    // After the opening quote: text without escapes, as it stands in the input.
    bool string(std::string_view& out)
    {
        const char* start = _p;
        while (_p < _end) {
            const char c = *_p;
            if (c == '"') {
                out = std::string_view(start, size_t(_p - start));
                ++_p;
                return true;
            }
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
            ++_p;
        }
        return false;
    }

    bool number(Kind& kind, double& real, qint64& integer)
    {
        const char* start = _p;
        bool fraction = false;
        while (_p < _end && ((*_p >= '0' && *_p <= '9') || *_p == '-' || *_p == '+' || *_p == '.' || *_p == 'e' || *_p == 'E')) {
            fraction = fraction || *_p == '.' || *_p == 'e' || *_p == 'E';
            ++_p;
        }
        // JSON has no leading plus and no leading zeros; from_chars would take them.
        const char* digits = *start == '-' ? start + 1 : start;
        if (digits == _p || *digits < '0' || *digits > '9' || (*digits == '0' && digits + 1 < _p && digits[1] >= '0' && digits[1] <= '9'))
            return false;
        if (fraction) {
            kind = Kind::Real;
            const auto [end, error] = std::from_chars(start, _p, real);
            return error == std::errc() && end == _p && std::isfinite(real);
        }
        kind = Kind::Integer;
        const auto [end, error] = std::from_chars(start, _p, integer);
        return error == std::errc() && end == _p;
    }

    bool literal(std::string_view word)
    {
        if (std::string_view(_p, size_t(_end - _p)).substr(0, word.size()) != word)
            return false;
        _p += word.size();
        return true;
    }

    bool value(Kind& kind, std::string_view& text, double& real, qint64& integer)
    {
        if (_p == _end)
            return false;
        if (*_p == '"') {
            ++_p;
            kind = Kind::String;
            return string(text);
        }
        if (*_p == '-' || (*_p >= '0' && *_p <= '9'))
            return number(kind, real, integer);
        if (literal("null")) {
            kind = Kind::Null;
            return true;
        }
        if (literal("true") || literal("false")) {
            kind = Kind::Boolean;
            return true;
        }
        return false; // a nested array or object, or bad syntax
    }

    // After the opening brace.
    Scan object(StoredWord& word)
    {
        skipSpace();
        if (peek('}'))
            return Scan::Read;
        while (true) {
            skipSpace();
            std::string_view key;
            if (!peek('"') || !string(key))
                return Scan::Unusual;
            skipSpace();
            if (!peek(':'))
                return Scan::Unusual;
            skipSpace();
            Kind kind = Kind::Null;
            std::string_view text;
            double real = 0;
            qint64 integer = 0;
            if (!value(kind, text, real, integer))
                return Scan::Unusual;
            const bool null = kind == Kind::Null;
            if (key.size() < 4 || key.size() > 11) {
                // none of the members below
            } else if (key == "word") {
                if (kind != Kind::String && !null)
                    return Scan::Unreadable;
                word.text = null ? std::string_view() : text;
            } else if (key == "accuracy") {
                if (kind != Kind::Real && kind != Kind::Integer && !null)
                    return Scan::Unreadable;
                word.accuracy = null ? 0.0 : kind == Kind::Real ? real : double(integer);
            } else if (key == "offset_ms" || key == "duration_ms") {
                if (kind != Kind::Integer && !null)
                    return Scan::Unreadable;
                (key == "offset_ms" ? word.offsetMs : word.durationMs) = null ? std::nullopt : std::optional<qint64>(integer);
            } else if (key == "phonemes" && !null) {
                return Scan::Unreadable; // a list would be nested; a plain value is the wrong type
            }
            skipSpace();
            if (peek(','))
                continue;
            if (peek('}'))
                return Scan::Read;
            return Scan::Unusual;
        }
    }

    const char* _p;
    const char* _end;
};

// The words of one stored attempt, through the attempt reader itself when the scanner cannot
// be sure; false when they cannot be read. Texts the reader decoded are kept in decoded.
bool storedWords(std::string_view text, std::vector<StoredWord>& words, std::vector<std::string>& decoded)
{
    words.clear();
    const Scan scan = WordsScanner(text).scan(words);
    if (scan != Scan::Unusual)
        return scan == Scan::Read;
    words.clear();
    decoded.clear();
    try {
        const auto json = nlohmann::ordered_json::parse(text);
        if (!json.is_array())
            return false;
        for (const auto& element : json) {
            if (!element.is_object())
                return false;
            const WordAssessment word = WordAssessment::fromJson(element);
            decoded.push_back(word.word.toStdString());
            words.push_back(StoredWord{{}, word.accuracy, word.offsetMs, word.durationMs});
        }
    } catch (const std::exception&) {
        return false;
    }
    // Views only once the texts no longer move.
    for (size_t i = 0; i < words.size(); ++i)
        words[i].text = decoded[i];
    return true;
}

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

void WordReviewStore::_apply(SqlSession& s, const QList<TakeWordScore>& scores, QDate day, const ReviewClip& clip,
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
    _apply(s, WordReviewRules::takeWordScores(words), dayOfUnixSeconds(std::get<qint64>(created[0][0])), clip,
          segment->referenceText);
}

void WordReviewStore::recordWordPractice(SqlSession& s, qint64 attemptId, qint64 segmentId, const WordAssessment& word,
                                         QDate day)
{
    const auto segment = s.getSingleOrNull(Select<Segments>().where(Segments::id.eq(segmentId)));
    if (!segment)
        return;
    const ReviewClip clip{attemptId, segmentId, segment->episodeId, segment->segmentIndex, {}, {}};
    _apply(s, WordReviewRules::takeWordScores({word}), day, clip, segment->referenceText);
}

qint64 WordReviewStore::rebuild(SQLite::Database& db)
{
    SqlSession s(db);
    s.remove<ReviewWords>(std::nullopt);

    struct SegmentFacts {
        qint64 episodeId;
        qint64 segmentIndex;
        QString sentence;
    };
    QHash<qint64, SegmentFacts> segments;
    SQLite::Statement segmentRows(db, "SELECT \"id\", \"episode_id\", \"segment_index\", \"reference_text\" FROM \"segments\"");
    while (segmentRows.executeStep()) {
        const SQLite::Column text = segmentRows.getColumn(3);
        segments.insert(segmentRows.getColumn(0).getInt64(),
                        SegmentFacts{segmentRows.getColumn(1).getInt64(), segmentRows.getColumn(2).getInt64(),
                                     QString::fromUtf8(static_cast<const char*>(text.getBlob()), text.getBytes())});
    }

    // One take's score of a word: its worst occurrence (WordReviewRules::worstPerWord, on
    // numbers instead of texts).
    struct Occurrence {
        int word;
        const Spellings::Spelling* spelling;
        const StoredWord* stored;
    };
    Spellings spellings;
    std::vector<std::optional<ReviewWordState>> states;
    std::vector<qint64> lastTake; // per word: the attempt that last scored it
    std::vector<size_t> slot;     // per word: its place in that attempt's occurrences
    std::vector<Occurrence> occurrences;
    std::vector<StoredWord> words;
    std::vector<std::string> decoded;

    // Goes through the attempts in the query's order; with inOrder set, gives up (false) at an
    // attempt made before the one read before it.
    const auto replay = [&](const char* sql, bool inOrder) {
        states.clear();
        lastTake.clear();
        slot.clear();
        SQLite::Statement attempts(db, sql);
        qint64 previous = std::numeric_limits<qint64>::min();
        while (attempts.executeStep()) {
            const SQLite::Column id = attempts.getColumn(0);
            const SQLite::Column createdAt = attempts.getColumn(1);
            const SQLite::Column segmentId = attempts.getColumn(2);
            const SQLite::Column wordsJson = attempts.getColumn(3);
            if (!id.isInteger() || !createdAt.isInteger() || !segmentId.isInteger() || !wordsJson.isText())
                continue;
            if (inOrder) {
                if (createdAt.getInt64() < previous)
                    return false;
                previous = createdAt.getInt64();
            }
            // Attempts of segments a later preparation removed have no sentence left to show.
            const auto segment = segments.constFind(segmentId.getInt64());
            if (segment == segments.constEnd())
                continue;
            // The attempt reader refuses such words: the attempt as a whole is passed over.
            const std::string_view text(static_cast<const char*>(wordsJson.getBlob()), size_t(wordsJson.getBytes()));
            if (!storedWords(text, words, decoded))
                continue;
            const qint64 attemptId = id.getInt64();
            occurrences.clear();
            for (const StoredWord& word : words) {
                if (!std::isfinite(word.accuracy))
                    continue;
                const Spellings::Spelling& spelling = spellings.of(word.text);
                if (spelling.word < 0)
                    continue;
                const size_t n = size_t(spelling.word);
                if (n >= states.size()) {
                    states.resize(n + 1);
                    lastTake.resize(n + 1, 0);
                    slot.resize(n + 1, 0);
                }
                if (lastTake[n] != attemptId) {
                    lastTake[n] = attemptId;
                    slot[n] = occurrences.size();
                    occurrences.push_back(Occurrence{spelling.word, &spelling, &word});
                } else if (word.accuracy < occurrences[slot[n]].stored->accuracy) {
                    occurrences[slot[n]] = Occurrence{spelling.word, &spelling, &word};
                }
            }
            const ReviewClip clip{attemptId, segmentId.getInt64(), segment->episodeId, segment->segmentIndex, {}, {}};
            const QDate day = dayOfUnixSeconds(createdAt.getInt64());
            for (const Occurrence& occurrence : occurrences) {
                std::optional<ReviewWordState>& state = states[size_t(occurrence.word)];
                const StoredWord& stored = *occurrence.stored;
                if (!state && !WordReviewRules::isMiss(stored.accuracy))
                    continue;
                const TakeWordScore score{spellings.word(occurrence.word), occurrence.spelling->display, stored.accuracy,
                                          stored.offsetMs, stored.durationMs};
                WordReviewRules::applyTake(state, score, day, clip, segment->sentence);
            }
        }
        return true;
    };
    // The attempts as they were made: oldest first, the same second's by their ids. Ids almost
    // always follow the clock, and reading in id order spares sorting every stored word.
    const char* byId = "SELECT \"id\", \"created_at\", \"segment_id\", \"words_json\" FROM \"segment_attempts\" "
                       "WHERE \"words_json\" IS NOT NULL ORDER BY \"id\"";
    const char* byTime = "SELECT \"id\", \"created_at\", \"segment_id\", \"words_json\" FROM \"segment_attempts\" "
                         "WHERE \"words_json\" IS NOT NULL ORDER BY \"created_at\", \"id\"";
    if (!replay(byId, true))
        replay(byTime, false);
    qint64 written = 0;
    for (const std::optional<ReviewWordState>& state : states) {
        if (!state)
            continue;
        s.insert<ReviewWords>(toPatch(*state));
        ++written;
    }
    return written;
}

} // namespace kestrune
