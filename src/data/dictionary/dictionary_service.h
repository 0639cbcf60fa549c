#pragma once

#include "data/api/http_client.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrune {

// One part of speech of an entry with its first definitions (one to three, none empty).
struct DictionaryMeaning {
    QString partOfSpeech;
    QStringList definitions;
    bool operator==(const DictionaryMeaning&) const = default;
};

// A word as the dictionary knows it, with the Chinese gloss when the translation gave one.
struct DictionaryEntry {
    std::optional<QString> phonetic;
    std::optional<QString> ukPhonetic;
    std::optional<QString> usPhonetic;
    std::optional<QString> ukAudio;
    std::optional<QString> usAudio;
    QList<DictionaryMeaning> meanings;
    std::optional<QString> gloss;
    bool operator==(const DictionaryEntry&) const = default;
};

// The first element of a sequence, or absent for an empty one.
template <class Sequence>
auto firstOrNull(const Sequence& sequence) -> std::optional<std::decay_t<decltype(*std::begin(sequence))>>
{
    if (std::begin(sequence) == std::end(sequence))
        return std::nullopt;
    return *std::begin(sequence);
}

// Looks English words up in the public dictionary and asks the translation service for a
// Chinese gloss. Found entries stay in memory for the life of the service; each dictionary
// sheet owns one service.
class DictionaryService {
public:
    // Where the two public services answer; tests point them at scripted servers.
    struct Origins {
        QUrl dictionary;
        QUrl translation;
        // The addresses fixed when the program is built.
        static Origins defaults();
    };

    static constexpr std::chrono::milliseconds dictionaryTimeout{12000};
    static constexpr std::chrono::milliseconds translationTimeout{10000};

    explicit DictionaryService(Origins origins = Origins::defaults());
    ~DictionaryService();

    // Lower case, without the non-word characters (other than apostrophes) at either end,
    // trimmed: "Hello," → "hello", "Don't!" → "don't", "Café" → "caf".
    static QString normalizeWord(const QString& word);

    // The entry of the word; absent when the word is empty after normalising or the dictionary
    // does not know it. Other failures raise: HttpClientException, JsonReadError.
    QCoro::Task<std::optional<DictionaryEntry>> lookup(QString word);


    HttpClient& http() { return *_http; }
    bool isCached(const QString& term) const { return _cache.contains(term); }

    // The dictionary's answer for a term as an entry without gloss; absent for an empty array.
    static std::optional<DictionaryEntry> entryFromJson(const nlohmann::ordered_json& body);

private:
    // The Chinese gloss of a term; absent on any failure or when the service echoes the term.
    QCoro::Task<std::optional<QString>> _fetchChineseGloss(QString term);
    Origins _origins;
    std::unique_ptr<HttpClient> _http;
    QHash<QString, DictionaryEntry> _cache;
};

} // namespace kestrune
