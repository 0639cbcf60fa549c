/*
 * Imitates a dictionary and a translation service on top of ScriptedServer. The dictionary turns
 * each term into a route of its server, and whatever has no route gets the 404 set in the
 * constructor. The translator registers one responder that consults its own map on each request,
 * under its own mutex because it runs on the server's thread. Answers can therefore be changed
 * between requests.
 */
#include "support/scripted_word_services.h"

namespace kestrune::test {

ScriptedDictionaryServer::ScriptedDictionaryServer()
{
    _server.onUnmatched([](const RecordedRequest&) {
        const nlohmann::ordered_json body = {{"title", "No Definitions Found"},
                                             {"message", "Sorry pal, we couldn't find definitions for the word you were looking for."},
                                             {"resolution", "You can try the search again at later time or head to the web instead."}};
        return ScriptedReply{404, body.dump()};
    });
}

// Writes the same route as setReply, so for one term the later call of the two wins.
void ScriptedDictionaryServer::setEntries(const std::string& term, const nlohmann::ordered_json& entries)
{
    _server.on("GET", pathFor(term), ScriptedReply{200, entries.dump()});
}

void ScriptedDictionaryServer::setReply(const std::string& term, ScriptedReply reply)
{
    _server.on("GET", pathFor(term), std::move(reply));
}

size_t ScriptedDictionaryServer::lookups(const std::string& term) const
{
    return _server.requestCount(pathFor(term));
}

size_t ScriptedDictionaryServer::totalLookups() const
{
    // Counts whatever reached the server, including paths that are not dictionary entries.
    return _server.requests().size();
}

nlohmann::ordered_json ScriptedDictionaryServer::entry(const std::string& word, std::optional<std::string> phonetic,
                                                       const std::vector<std::pair<std::string, std::string>>& phonetics,
                                                       const std::vector<std::pair<std::string, std::vector<std::string>>>& meanings)
{
    nlohmann::ordered_json entry = {{"word", word}};
    // Without a phonetic the key is absent, whereas an empty string would be written as
    // "phonetic": "".
    if (phonetic)
        entry["phonetic"] = *phonetic;
    // Set explicitly so that an empty list is written as [] and not null.
    entry["phonetics"] = nlohmann::ordered_json::array();
    for (const auto& [text, audio] : phonetics)
        entry["phonetics"].push_back({{"text", text}, {"audio", audio}});
    entry["meanings"] = nlohmann::ordered_json::array();
    for (const auto& [part, definitions] : meanings) {
        // For example ("noun", {"a fruit"}) becomes
        // {"partOfSpeech":"noun","definitions":[{"definition":"a fruit","synonyms":[]}]}.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& definition : definitions)
            list.push_back({{"definition", definition}, {"synonyms", nlohmann::ordered_json::array()}});
        entry["meanings"].push_back({{"partOfSpeech", part}, {"definitions", list}});
    }
    return entry;
}

ScriptedTranslationServer::ScriptedTranslationServer()
{
    _server.on("GET", "/get", [this](const RecordedRequest& request) {
        std::lock_guard lock(_mutex);
        // Checked first, so a failure overrides the translations; failWith can replace it but not
        // clear it.
        if (_failure)
            return *_failure;
        const auto q = request.params.find("q");
        const std::string term = q == request.params.end() ? std::string() : q->second;
        const auto found = _translations.find(term);
        // With only "apple" set, q=pear answers "pear". A request without q is treated as an empty
        // term.
        const std::string text = found == _translations.end() ? term : found->second;
        const nlohmann::ordered_json body = {{"responseData", {{"translatedText", text}, {"match", 1}}},
                                             {"responseStatus", 200}};
        return ScriptedReply{200, body.dump()};
    });
}

void ScriptedTranslationServer::setTranslation(const std::string& term, const std::string& text)
{
    std::lock_guard lock(_mutex);
    _translations[term] = text;
}

void ScriptedTranslationServer::failWith(ScriptedReply reply)
{
    std::lock_guard lock(_mutex);
    _failure = std::move(reply);
}

} // namespace kestrune::test
