#pragma once

#include "support/scripted_server.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::test {

// The public English dictionary on 127.0.0.1: GET /api/v2/entries/en/<term> answers the
// entries set for the term, a scripted reply, or 404 with the service's "No Definitions Found".
class ScriptedDictionaryServer {
public:
    ScriptedDictionaryServer();

    QUrl origin() const { return _server.baseUrl(); }
    void setEntries(const std::string& term, const nlohmann::ordered_json& entries);
    void setReply(const std::string& term, ScriptedReply reply);
    // Requests for one term, and for all terms.
    size_t lookups(const std::string& term) const;
    size_t totalLookups() const;
    ScriptedServer& server() { return _server; }

    // An entry object: "word", "phonetic" when given, "phonetics" as (text, audio) pairs and
    // "meanings" as (part of speech, definitions).
    static nlohmann::ordered_json entry(const std::string& word, std::optional<std::string> phonetic,
                                        const std::vector<std::pair<std::string, std::string>>& phonetics,
                                        const std::vector<std::pair<std::string, std::vector<std::string>>>& meanings);

    static std::string pathFor(const std::string& term) { return "/api/v2/entries/en/" + term; }

private:
    ScriptedServer _server;
};

// The MyMemory translation service on 127.0.0.1: GET /get?q=<term>&langpair=en|zh-CN answers
// the translation set for the term, else the term itself (as the service does when it has none);
// or every request fails with a scripted reply.
class ScriptedTranslationServer {
public:
    ScriptedTranslationServer();

    QUrl origin() const { return _server.baseUrl(); }
    void setTranslation(const std::string& term, const std::string& text);
    void failWith(ScriptedReply reply);
    size_t requestCount() const { return _server.requestCount("/get"); }
    ScriptedServer& server() { return _server; }

private:
    mutable std::mutex _mutex;
    std::map<std::string, std::string> _translations;
    std::optional<ScriptedReply> _failure;
    // Last, so the server's thread stops before the answers it reads go away.
    ScriptedServer _server;
};

} // namespace kestrune::test
