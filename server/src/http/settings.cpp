#include "http/settings.h"

#include "base/text.h"
#include "store/model_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace kestrune::server {

std::map<std::string, std::string> parseEnvText(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Lets lines written for a shell work too; 7 is the length of "export " with its space.
        if (line.rfind("export ", 0) == 0)
            line = trim(line.substr(7));
        // Only the first = splits, so A=b=c gives the key A and the value b=c.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        // Quotes that differ stay in the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // When a key is repeated, the last line wins.
        if (!key.empty())
            values[key] = value;
    }
    return values;
}

ServerSettings loadSettings(const std::string& envFilePath, const std::map<std::string, std::string>& environment)
{
    std::map<std::string, std::string> values;
    if (std::ifstream file{envFilePath}) {
        std::stringstream text;
        text << file.rdbuf();
        values = parseEnvText(text.str());
    }
    for (const auto& [key, value] : environment)
        values[key] = value;

    ServerSettings settings;
    auto take = [&](const char* key, std::string& field) {
        const auto it = values.find(key);
        if (it != values.end() && !it->second.empty())
            field = it->second;
    };
    take("AZURE_SPEECH_KEY", settings.azureSpeechKey);
    take("AZURE_SPEECH_REGION", settings.azureSpeechRegion);
    take("KESTRUNE_HOST", settings.host);
    take("KESTRUNE_DATA_DIR", settings.dataDir);
    take("KESTRUNE_CAPTIONS_DIR", settings.captionsDir);
    take("KESTRUNE_YTDLP", settings.ytdlp);
    take("KESTRUNE_LOGIN_KEY", settings.loginKey);
    take("KESTRUNE_DATABASE_URL", settings.databaseUrl);
    take("KESTRUNE_FFMPEG", settings.ffmpeg);
    std::string speakerAudio;
    take("KESTRUNE_SPEAKER_AUDIO", speakerAudio);
    if (speakerAudio == "off")
        settings.speakerAudio = false;
    else if (!speakerAudio.empty() && speakerAudio != "on")
        throw std::invalid_argument("KESTRUNE_SPEAKER_AUDIO must be on or off, not \"" + speakerAudio + "\"");
    auto count = [&](const char* key, size_t& field, long lowest = 1, long highest = 256) {
        std::string text;
        take(key, text);
        if (text.empty())
            return;
        size_t used = 0;
        long value = 0;
        try {
            value = std::stol(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size() || value < lowest || value > highest)
            throw std::invalid_argument(std::string(key) + " must be a number from " + std::to_string(lowest) + " to " +
                                        std::to_string(highest) + ", not \"" + text + "\"");
        field = size_t(value);
    };
    count("KESTRUNE_SCORING_SLOTS", settings.scoringSlots);
    count("KESTRUNE_SCORING_QUEUE", settings.scoringQueue);
    count("KESTRUNE_HASH_SLOTS", settings.hashSlots);
    count("KESTRUNE_HASH_QUEUE", settings.hashQueue);
    count("KESTRUNE_BODY_DEADLINE_MS", settings.bodyDeadlineMs, 100, 600'000);
    count("KESTRUNE_REGISTRATIONS_PER_HOUR", settings.registrationsPerHour, 1, 100'000);
    count("KESTRUNE_COMPARE_SLOTS", settings.compareSlots);
    count("KESTRUNE_COMPARE_QUEUE", settings.compareQueue);
    count("KESTRUNE_SPEAKER_AUDIO_CACHE_MB", settings.speakerAudioCacheMb, 1, 4096);
    auto list = [&](const char* key, std::vector<std::string>& field) {
        std::string text;
        take(key, text);
        for (size_t at = 0; at <= text.size();) {
            const size_t comma = std::min(text.find(',', at), text.size());
            const std::string name = trim(text.substr(at, comma - at));
            if (!name.empty())
                field.push_back(name);
            at = comma + 1;
        }
    };
    list("KESTRUNE_ALLOWED_HOSTS", settings.allowedHosts);
    list("KESTRUNE_TRUSTED_PROXIES", settings.trustedProxies);
    settings.modelOff = false;
    std::string model;
    take("KESTRUNE_MODEL", model);
    if (model == "off")
        settings.modelOff = true;
    else if (!model.empty())
        settings.model = model;
    take("KESTRUNE_MODEL_DIR", settings.modelDir);
    take("KESTRUNE_MODEL_HUB", settings.modelHub);
    checkModelSettings(settings);
    std::string port;
    take("KESTRUNE_PORT", port);
    if (!port.empty()) {
        size_t used = 0;
        int value = 0;
        try {
            value = std::stoi(port, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != port.size() || value < 1 || value > 65535)
            throw std::invalid_argument("KESTRUNE_PORT must be a number from 1 to 65535, not \"" + port + "\"");
        settings.port = value;
    }
    return settings;
}

void checkModelSettings(const ServerSettings& settings)
{
    if (!ModelFiles::validModelName(settings.model))
        throw std::invalid_argument("KESTRUNE_MODEL must be \"off\" or a model's name, owner/name, not \"" + settings.model + "\"");
    if (settings.modelHub.rfind("http://", 0) != 0 && settings.modelHub.rfind("https://", 0) != 0)
        throw std::invalid_argument("KESTRUNE_MODEL_HUB must be an http or https address, not \"" + settings.modelHub + "\"");
}

std::map<std::string, std::string> processEnvironment()
{
    std::map<std::string, std::string> values;
#ifdef _WIN32
    char** const entries = _environ;
#else
    char** const entries = environ;
#endif
    // A null pointer ends the array.
    for (char** entry = entries; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return values;
}

std::string defaultModelDir()
{
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    // The call returns the length of the executable's path, which cuts off the unused rest of the
    // buffer.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    const auto dir = std::filesystem::path(path).parent_path() / "model" / "en-us";
    // UTF-8 with forward slashes; its char8_t elements need the copy below to become a
    // std::string.
    const std::u8string text = dir.generic_u8string();
    return std::string(text.begin(), text.end());
#else
    return "/usr/share/pocketsphinx/model/en-us";
#endif
}

} // namespace kestrune::server
