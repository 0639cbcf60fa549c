#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestrune::server {

// The server's settings: server/.env (KEY=VALUE lines) overridden by the environment.
struct ServerSettings {
    std::string azureSpeechKey; // a secret: never logged
    std::string azureSpeechRegion;
    std::string host = "127.0.0.1";
    int port = 8000;
    std::string dataDir = "data";
    std::string captionsDir = "captions";
    std::string ytdlp = "yt-dlp";
    // Key of the hashes that failed sign-ins are recorded under (64 hex digits); a secret:
    // never logged. Empty: the key stored in the data folder, made on first start.
    std::string loginKey;
    // KESTRUNE_DATABASE_URL: a postgresql:// URL of the database that servers share; a secret
    // (it may hold a password): logged only masked. Empty: the SQLite file in dataDir.
    std::string databaseUrl;
    size_t scoringSlots = 0; // recordings scored at once; 0: one per core
    size_t scoringQueue = 0; // recordings waiting for a slot; 0: as many as there are slots
    // KESTRUNE_HASH_SLOTS, KESTRUNE_HASH_QUEUE: password hashes (about 64 MiB each) run at once,
    // and sign-ins waiting for one; past both: 503 with Retry-After.
    size_t hashSlots = 2;
    size_t hashQueue = 8;
    // KESTRUNE_BODY_DEADLINE_MS: the time a request body may take, plus a second per 256 KiB.
    size_t bodyDeadlineMs = 10'000;
    // KESTRUNE_REGISTRATIONS_PER_HOUR: accounts one client address may make in an hour.
    size_t registrationsPerHour = 20;
    // KESTRUNE_ALLOWED_HOSTS: host names, comma-separated, that requests may name in their Host
    // header beside localhost, address literals and KESTRUNE_HOST (a deployment behind a proxy).
    std::vector<std::string> allowedHosts;
    // KESTRUNE_TRUSTED_PROXIES: addresses, comma-separated, of proxies in front of the server;
    // the client address of a request they pass on is the last of its X-Forwarded-For.
    std::vector<std::string> trustedProxies;
    // The pronunciation model, fetched from the hub into <dataDir>/models/<owner>--<name> on
    // first use. KESTRUNE_MODEL: its name ("owner/name"), or "off" (also --no-model) for none.
    // A struct made in code leaves it off, so that no server a test makes fetches anything;
    // loadSettings() turns it on.
    std::string model = "facebook/wav2vec2-base-960h";
    bool modelOff = true;
    // KESTRUNE_MODEL_DIR (also --model-dir DIR): a folder that holds the model's files; then
    // nothing is downloaded and the files are only checked.
    std::string modelDir;
    // KESTRUNE_MODEL_HUB (also --model-hub URL): the model hub's base address.
    std::string modelHub = "https://huggingface.co";
    // The first wait before a failed download is tried again; it doubles up to an hour.
    std::chrono::milliseconds modelFirstRetry = std::chrono::seconds(30);
    // KESTRUNE_SPEAKER_AUDIO=off: no video's own audio is fetched or handed out (/speaker-audio
    // answers 404 and /compare with it); on by default.
    bool speakerAudio = true;
    // KESTRUNE_SPEAKER_AUDIO_CACHE_MB: the speaker's spans kept in memory, the one used longest
    // ago going first (a 60 s span is 1.9 MB).
    size_t speakerAudioCacheMb = 64;
    // KESTRUNE_COMPARE_SLOTS, KESTRUNE_COMPARE_QUEUE: takes compared with their speaker at once
    // (below scoring's priority), and takes waiting for a turn; past both: 503 with Retry-After.
    size_t compareSlots = 1;
    size_t compareQueue = 4;
    // KESTRUNE_FFMPEG: the program that cuts and converts the speaker's audio.
    std::string ffmpeg = "ffmpeg";
    // The PocketSphinx US English model the comparison's aligner loads; empty: defaultModelDir().
    std::string speechModelDir;
    // Set only by tests (--test-videos DIR): the embed page plays DIR/<id>.webm in a plain video
    // element instead of loading the host's player script, and the speaker's audio of those
    // videos is cut from the same files.
    std::string testVideosDir;
};

// KEY=VALUE lines; blank lines and lines starting with # are skipped, surrounding quotes dropped.
std::map<std::string, std::string> parseEnvText(const std::string& text);

// Checks the model settings (also after the command line changed them); throws std::invalid_argument.
void checkModelSettings(const ServerSettings& settings);

// Reads the file (a missing file counts as empty), then applies the environment on top.
// Throws std::invalid_argument for a port that is not a number from 1 to 65535, or a limit
// outside its range (the scoring, comparing and hash limits 1 to 256, the body deadline 100 to
// 600,000 ms, registrations 1 to 100,000, the speaker's audio cache 1 to 4,096 MB), for a
// KESTRUNE_MODEL that names no model ("owner/name"), a KESTRUNE_MODEL_HUB that is no http or
// https address, or a KESTRUNE_SPEAKER_AUDIO other than on or off.
ServerSettings loadSettings(const std::string& envFilePath, const std::map<std::string, std::string>& environment);

// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

// Where the PocketSphinx US English model is read from: Debian's package on Linux; on Windows
// the model/en-us folder beside kestrune-server.exe.
std::string defaultModelDir();

} // namespace kestrune::server
