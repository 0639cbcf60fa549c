/*
 * Looks up an English word at a dictionary web service and adds a Chinese gloss from a translation
 * service. A lookup normalizes the word, tries the cache, fetches and parses the dictionary's
 * answer, then asks for the gloss and caches the finished entry. The two requests fail
 * differently: a 404 or an empty answer from the dictionary means "no entry" and its other
 * failures reach the caller, while a failed translation just leaves the gloss out.
 */
#include "data/dictionary/dictionary_service.h"

#include "core/config/build_config.h"
#include "core/util/async.h"
#include "data/api/json_reading.h"

namespace kestrune {

namespace {
using Json = nlohmann::ordered_json;

// Accepts ASCII letters and digits, the underscore and the straight apostrophe. The apostrophe
// counts so that a form such as "dogs'" keeps its ending.
bool isWordOrApostrophe(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '\'';
}

// The member as an array of objects; none when absent or null; any other type fails the reading.
QList<const Json*> objectsOf(const Json& object, const char* key)
{
    // The pointers refer into the given JSON value, which must outlive the list and stay
    // unmodified.
    QList<const Json*> out;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw JsonReadError(std::string("The member \"") + key + "\" must be a list, found " + it->type_name() + ".");
    for (const auto& element : *it) {
        // One element of the wrong type fails the whole reading; no partial list is returned.
        if (!element.is_object())
            throw JsonReadError(std::string("Each element of \"") + key + "\" must be an object, found "
                                + element.type_name() + ".");
        out.append(&element);
    }
    return out;
}

// Text made up of blanks comes back present but empty, so callers test for emptiness as well as
// absence.
std::optional<QString> trimmedText(const Json& object, const char* key)
{
    auto value = json_read::textOrAbsent(object, key);
    if (value)
        *value = value->trimmed();
    return value;
}

std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}
} // namespace

DictionaryService::Origins DictionaryService::Origins::defaults()
{
    return {QUrl(QString::fromUtf8(buildconfig::dictionaryOrigin)), QUrl(QString::fromUtf8(buildconfig::translationOrigin))};
}

DictionaryService::DictionaryService(Origins origins) : _origins(std::move(origins))
{
    // No base address and no limits of its own: each request names its service and time-outs.
    HttpClient::Options options;
    options.receiveTimeout = std::nullopt;
    options.sendTimeout = std::nullopt;
    _http = std::make_unique<HttpClient>(QUrl(), options);
}

DictionaryService::~DictionaryService() = default;

// Strips other characters from both ends and leaves the inside alone: "(Well-known!)" becomes
// "well-known". Input with no accepted character gives an empty text, which lookup answers without
// a request.
QString DictionaryService::normalizeWord(const QString& word)
{
    const QString lower = word.toLower();
    qsizetype begin = 0;
    qsizetype end = lower.size();
    while (begin < end && !isWordOrApostrophe(lower[begin]))
        ++begin;
    while (end > begin && !isWordOrApostrophe(lower[end - 1]))
        --end;
    return lower.mid(begin, end - begin).trimmed();
}

// Reads the first entry of the list and ignores the rest. Null and an empty list mean that there
// is no entry; a body of another shape throws.
std::optional<DictionaryEntry> DictionaryService::entryFromJson(const Json& body)
{
    if (body.is_null())
        return std::nullopt;
    if (!body.is_array())
        throw JsonReadError(std::string("The dictionary's answer must be a list, found ") + body.type_name() + ".");
    if (body.empty())
        return std::nullopt;
    const Json& first = body.front();
    if (!first.is_object())
        throw JsonReadError(std::string("Each dictionary entry must be an object, found ") + first.type_name() + ".");
    // Called for its check alone; no value is taken from it.
    json_read::checkTextOrNull(first, "word");

    DictionaryEntry entry;
    entry.phonetic = json_read::textOrAbsent(first, "phonetic");

    // The first usable item whose recording is British gives the UK line, the first American one
    // the US line, whatever their order.
    const QList<const Json*> items = objectsOf(first, "phonetics");
    bool ukTaken = false;
    bool usTaken = false;
    for (const Json* item : items) {
        const auto text = trimmedText(*item, "text");
        const auto audio = trimmedText(*item, "audio");
        // An item without a transcription is passed over even if it has a recording, leaving the
        // accent open for a later item.
        if (!text || text->isEmpty())
            continue;
        if (audio && audio->contains(QStringLiteral("-uk.")) && !ukTaken) {
            ukTaken = true;
            entry.ukPhonetic = text;
            entry.ukAudio = nonEmpty(audio);
            continue;
        }
        if (audio && audio->contains(QStringLiteral("-us.")) && !usTaken) {
            usTaken = true;
            entry.usPhonetic = text;
            entry.usAudio = nonEmpty(audio);
        }
    }
    // Without a British item, the UK line falls back to the entry's general phonetic, then to the
    // text of the first item in the list, whether or not the loop used that item.
    if (!ukTaken) {
        entry.ukPhonetic = entry.phonetic;
        if (!entry.ukPhonetic) {
            if (const auto firstItem = firstOrNull(items))
                entry.ukPhonetic = json_read::textOrAbsent(**firstItem, "text");
        }
    }
    // Must come after the UK fallback, whose result it borrows. Just the transcription is copied:
    // usAudio stays unset, so a British recording is not offered as an American one.
    if (!usTaken)
        entry.usPhonetic = entry.ukPhonetic;

    for (const Json* meaning : objectsOf(first, "meanings")) {
        const QString part = json_read::text(*meaning, "partOfSpeech");
        QStringList definitions;
        for (const Json* definition : objectsOf(*meaning, "definitions")) {
            const QString text = json_read::text(*definition, "definition");
            // Keeps the first three non-empty definitions. The loop goes on afterwards, so later
            // ones are still read but not stored.
            if (!text.isEmpty() && definitions.size() < 3)
                definitions.append(text);
        }
        // A meaning needs both a part of speech and at least one kept definition; otherwise it is
        // dropped.
        if (!part.isEmpty() && !definitions.isEmpty())
            entry.meanings.append({part, definitions});
    }
    return entry;
}

QCoro::Task<std::optional<DictionaryEntry>> DictionaryService::lookup(QString word)
{
    const QString term = normalizeWord(word);
    if (term.isEmpty())
        co_return std::nullopt;
    // The key is the normalized term, so "Hello," and "hello" share one cached entry.
    const auto cached = _cache.constFind(term);
    if (cached != _cache.constEnd())
        co_return cached.value();

    HttpRequest request;
    // One path segment whatever the word holds: a "/", "?" or "#" inside it cannot reach
    // another path or become a query.
    request.path = _origins.dictionary.toString(QUrl::StripTrailingSlash) + QStringLiteral("/api/v2/entries/en/")
        + QString::fromLatin1(QUrl::toPercentEncoding(term, "'"));
    request.sendTimeout = dictionaryTimeout;
    request.receiveTimeout = dictionaryTimeout;
    // The failure is held as a value here, so that a 404 can be told apart before anything is
    // rethrown.
    auto answered = co_await settle(_http->send(std::move(request)));
    if (!answered.ok()) {
        // The order of the tests matters: the response is looked at only once the error is known
        // to be a bad response that carries one. Time-outs and other statuses are rethrown to the
        // caller.
        const auto error = failureAs<HttpClientException>(answered.failure);
        if (!error || error->kind() != HttpClientException::Kind::BadResponse || !error->response()
            || error->response()->statusCode != 404)
            std::rethrow_exception(answered.failure);
        co_return std::nullopt;
    }
    const std::optional<HttpResponse>& response = answered.value;

    std::optional<DictionaryEntry> entry = entryFromJson(response->data);
    // Returns before the cache is written, so a word without an entry is requested again next
    // time.
    if (!entry)
        co_return std::nullopt;
    auto gloss = co_await _fetchChineseGloss(term);
    entry->gloss = std::move(gloss);
    // Stored with or without a gloss, so later lookups of this term send neither request. If two
    // lookups of a term overlap, both fetch and the later insert replaces the earlier one.
    _cache.insert(term, *entry);
    co_return entry;
}

namespace {

// The translated text of the translation service's answer; absent when the answer does not
// have the expected shape.
std::optional<QString> translationIn(const nlohmann::ordered_json& answer)
{
    // Reading errors end here, because a malformed translation must not fail a lookup that already
    // has its dictionary entry.
    try {
        const auto& body = json_read::requireObject(answer, "the translation service");
        const auto data = body.find("responseData");
        if (data == body.end() || data->is_null())
            return std::nullopt;
        return json_read::textOrAbsent(json_read::requireObject(*data, "the translation service"), "translatedText");
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Takes the term by value, so the coroutine owns its copy across the suspension.
QCoro::Task<std::optional<QString>> DictionaryService::_fetchChineseGloss(QString term)
{
    HttpRequest request;
    request.path = _origins.translation.toString(QUrl::StripTrailingSlash) + QStringLiteral("/get");
    request.query = {{QStringLiteral("q"), term}, {QStringLiteral("langpair"), QStringLiteral("en|zh-CN")}};
    request.sendTimeout = translationTimeout;
    request.receiveTimeout = translationTimeout;
    auto answered = co_await settle(_http->send(std::move(request)));
    // A gloss is a nicety: the entry stands without it.
    if (!answered.ok())
        co_return std::nullopt;
    const std::optional<QString> translated = translationIn(answered.value->data);
    // A service may echo a word that it cannot translate. The comparison ignores case, so "Hello"
    // returned for "hello" counts as no gloss.
    if (translated && !translated->isEmpty() && translated->toUpper() != term.toUpper())
        co_return translated;
    co_return std::nullopt;
}

} // namespace kestrune
