#pragma once

#include "data/api/json_reading.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrune {

// The records of the backend's answers. Each fromJson follows the reading rules; a member
// of the wrong type throws JsonReadError.

// Where the server's pronunciation model stands ("pronunciation_model" of "/readiness").
struct PronunciationModelState {
    enum class State { off, absent, downloading, ready, failed };
    State state = State::off; // a state this program does not know reads as off
    qint64 bytes = 0;
    qint64 total = 0;
    int percent = 0; // 0-100
    QString error;   // failed: the server's sentence
    static PronunciationModelState fromJson(const nlohmann::ordered_json& json);
    bool operator==(const PronunciationModelState&) const = default;
};

struct BackendReadiness {
    bool azureSpeechConfigured = false;
    bool azureSpeechReachable = false;
    // Absent from a server without a pronunciation model.
    std::optional<PronunciationModelState> pronunciationModel;
    static BackendReadiness fromJson(const nlohmann::ordered_json& json);
    bool operator==(const BackendReadiness&) const = default;
};

struct YoutubeMetadataResult {
    QString title = QStringLiteral("YouTube");
    bool captionsAvailable = true;
    QString captionsNote;
    static YoutubeMetadataResult fromJson(const nlohmann::ordered_json& json);
    bool operator==(const YoutubeMetadataResult&) const = default;
};

struct TranscriptWord {
    QString word;
    qint64 offsetMs = 0;
    qint64 durationMs = 0;
    static TranscriptWord fromJson(const nlohmann::ordered_json& json);
    bool operator==(const TranscriptWord&) const = default;
};

struct TranscriptSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    QList<TranscriptWord> words;
    static TranscriptSegment fromJson(const nlohmann::ordered_json& json);
    bool operator==(const TranscriptSegment&) const = default;
};

struct TranscribeResult {
    QList<TranscriptSegment> segments;
    QString source = QStringLiteral("azure");
    static TranscribeResult fromJson(const nlohmann::ordered_json& json);
    bool operator==(const TranscribeResult&) const = default;
};

struct PhonemeAssessment {
    QString phoneme;
    double accuracy = 0;
    std::optional<QString> soundedLike; // IPA of what was heard instead, where the scorer is sure
    bool missing = false;               // the phoneme was left out
    static PhonemeAssessment fromJson(const nlohmann::ordered_json& json);
    bool operator==(const PhonemeAssessment&) const = default;
};

struct WordAssessment {
    QString word;
    double accuracy = 0;
    std::optional<qint64> offsetMs;
    std::optional<qint64> durationMs;
    QList<PhonemeAssessment> phonemes;
    static WordAssessment fromJson(const nlohmann::ordered_json& json);
    bool operator==(const WordAssessment&) const = default;
};

struct AssessResult {
    double pronunciationScore = 0;
    double fluencyScore = 0;
    double accuracyScore = 0;
    QList<WordAssessment> words;
    std::optional<QString> recognizedText;
    // Which of the server's scorers scored it ("local", "azure", ...); absent from older servers
    // and for stored attempts.
    std::optional<QString> scorer;
    static AssessResult fromJson(const nlohmann::ordered_json& json);
    bool operator==(const AssessResult&) const = default;
};

struct OndravaUser {
    QString userId;
    QString email;
    QString username;
    bool emailVerified = false;
    static OndravaUser fromJson(const nlohmann::ordered_json& json);
    bool operator==(const OndravaUser&) const = default;
};

struct AuthSessionResult {
    OndravaUser user;
    QString sessionToken;
    std::optional<QString> message;
    static AuthSessionResult fromJson(const nlohmann::ordered_json& json);
    bool operator==(const AuthSessionResult&) const = default;
};

struct RankingEntry {
    QString clientId;
    QString displayName = QStringLiteral("Learner");
    double score = 0;
    qint64 attempts = 0;
    bool isGuest = true;
    // The entry's place on the whole board when the backend says it (an entry listed past the
    // board's cap); otherwise its position in the list gives it.
    std::optional<qint64> place;
    static RankingEntry fromJson(const nlohmann::ordered_json& json);
    bool operator==(const RankingEntry&) const = default;
};

struct RankingBoard {
    QList<RankingEntry> entries;
    static RankingBoard fromJson(const nlohmann::ordered_json& json);
    bool operator==(const RankingBoard&) const = default;
};

// One learner's result for an episode's leaderboard.
// The guest a learner was before signing in: their entries move to the account.
struct GuestProof {
    QString clientId;
    QString clientSecret;
};

struct RankingSubmission {
    QString episodeKey;
    QString clientId;
    QString displayName;
    double score = 0;
    qint64 attempts = 0;
    bool isGuest = true;
    QString episodeTitle;
    // A guest's proof that the entry is theirs; sent when present.
    std::optional<QString> clientSecret;
    // The request body: members in order, "score" always a real.
    nlohmann::ordered_json toJson() const;
};

} // namespace kestrune
