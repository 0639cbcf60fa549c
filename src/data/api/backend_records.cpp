#include "data/api/backend_records.h"

#include <QHash>

#include <algorithm>

namespace kestrune {

using namespace json_read;

BackendReadiness BackendReadiness::fromJson(const Json& json)
{
    BackendReadiness r;
    r.azureSpeechConfigured = boolean(json, "azure_speech_configured", false);
    r.azureSpeechReachable = boolean(json, "azure_speech_reachable", r.azureSpeechConfigured);
    checkTextOrNull(json, "azure_speech_region");
    checkTextOrNull(json, "azure_speech_error");
    const auto model = json.find("pronunciation_model");
    if (model != json.end() && !model->is_null())
        r.pronunciationModel = PronunciationModelState::fromJson(requireObject(*model, "\"pronunciation_model\""));
    return r;
}

PronunciationModelState PronunciationModelState::fromJson(const Json& json)
{
    using State = PronunciationModelState::State;
    PronunciationModelState m;
    const QString state = text(json, "state");
    static const QHash<QString, State> states = {{QStringLiteral("absent"), State::absent},
                                                 {QStringLiteral("downloading"), State::downloading},
                                                 {QStringLiteral("ready"), State::ready},
                                                 {QStringLiteral("failed"), State::failed}};
    m.state = states.value(state, State::off);
    m.bytes = integer(json, "bytes");
    m.total = integer(json, "total");
    m.percent = int(std::clamp<qint64>(integer(json, "percent"), 0, 100));
    m.error = text(json, "error");
    checkTextOrNull(json, "name");
    return m;
}

YoutubeMetadataResult YoutubeMetadataResult::fromJson(const Json& json)
{
    YoutubeMetadataResult r;
    r.title = text(json, "title", QStringLiteral("YouTube"));
    // Captions count as available unless the backend says otherwise.
    r.captionsAvailable = boolean(json, "captions_available", true);
    r.captionsNote = text(json, "captions_note");
    checkTextOrNull(json, "video_id");
    checkTextOrNull(json, "url");
    return r;
}

TranscriptWord TranscriptWord::fromJson(const Json& json)
{
    TranscriptWord w;
    w.word = text(json, "word");
    w.offsetMs = integer(json, "offset_ms");
    w.durationMs = integer(json, "duration_ms");
    return w;
}

TranscriptSegment TranscriptSegment::fromJson(const Json& json)
{
    TranscriptSegment s;
    s.words = list<TranscriptWord>(json, "words");
    s.startMs = integer(json, "start_ms");
    s.endMs = integer(json, "end_ms");
    // The qualified name is needed because the record's own text field hides the helper inside
    // this method.
    s.text = json_read::text(json, "text");
    return s;
}

TranscribeResult TranscribeResult::fromJson(const Json& json)
{
    TranscribeResult r;
    r.segments = list<TranscriptSegment>(json, "segments");
    r.source = text(json, "source", QStringLiteral("azure"));
    return r;
}

PhonemeAssessment PhonemeAssessment::fromJson(const Json& json)
{
    return {text(json, "phoneme"), real(json, "accuracy"), textOrAbsent(json, "sounded_like"), boolean(json, "missing", false)};
}

WordAssessment WordAssessment::fromJson(const Json& json)
{
    WordAssessment w;
    w.phonemes = list<PhonemeAssessment>(json, "phonemes");
    w.word = text(json, "word");
    w.accuracy = real(json, "accuracy");
    // Read as "or absent" because 0 is a real offset and must stay distinct from a time that was
    // not sent.
    w.offsetMs = integerOrAbsent(json, "offset_ms");
    w.durationMs = integerOrAbsent(json, "duration_ms");
    return w;
}

AssessResult AssessResult::fromJson(const Json& json)
{
    AssessResult r;
    r.words = list<WordAssessment>(json, "words");
    r.pronunciationScore = real(json, "pronunciation_score");
    r.fluencyScore = real(json, "fluency_score");
    r.accuracyScore = real(json, "accuracy_score");
    r.recognizedText = textOrAbsent(json, "recognized_text");
    r.scorer = textOrAbsent(json, "scorer");
    return r;
}

OndravaUser OndravaUser::fromJson(const Json& json)
{
    OndravaUser u;
    u.userId = text(json, "user_id");
    u.email = text(json, "email");
    u.username = text(json, "username");
    // An account counts as unverified unless the answer states the opposite.
    u.emailVerified = boolean(json, "email_verified", false);
    return u;
}

AuthSessionResult AuthSessionResult::fromJson(const Json& json)
{
    AuthSessionResult r;
    const auto user = json.find("user");
    // A missing or null user leaves the field unset and the rest is still read, so a message can
    // arrive without a user. Any other non-object is an error: "user": 5 throws with "found 5." in
    // the text.
    if (user != json.end() && !user->is_null()) {
        if (!user->is_object())
            throw JsonReadError("The member \"user\" must be an object or null, found " + user->dump() + ".");
        r.user = OndravaUser::fromJson(*user);
    }
    r.sessionToken = text(json, "session_token");
    r.message = textOrAbsent(json, "message");
    // Checked but not stored; the record has no use for the value.
    checkBooleanOrNull(json, "email_sent");
    return r;
}

RankingEntry RankingEntry::fromJson(const Json& json)
{
    RankingEntry e;
    e.clientId = text(json, "client_id");
    e.displayName = text(json, "display_name", QStringLiteral("Learner"));
    e.score = real(json, "score");
    e.attempts = integer(json, "attempts");
    // An entry without the flag counts as a guest's.
    e.isGuest = boolean(json, "is_guest", true);
    // An extra member of one backend: anything but a positive integer is left unread.
    const auto place = json.find("place");
    // The type is tested before the value is read, since reading a number from a string would
    // throw. 3 is kept, while 0, -1, 3.0 and "3" leave the place at its default.
    if (place != json.end() && place->is_number_integer() && !place->is_number_float() && place->get<qint64>() > 0)
        e.place = place->get<qint64>();
    return e;
}

RankingBoard RankingBoard::fromJson(const Json& json)
{
    RankingBoard b;
    b.entries = list<RankingEntry>(json, "entries");
    checkTextOrNull(json, "episode_key");
    return b;
}

Json RankingSubmission::toJson() const
{
    Json body = Json::object();
    body["episode_key"] = episodeKey.toStdString();
    body["client_id"] = clientId.toStdString();
    body["display_name"] = displayName.toStdString();
    // As a double the score is written with a fraction, so 85 goes out as 85.0.
    body["score"] = double(score);
    body["attempts"] = attempts;
    body["is_guest"] = isGuest;
    body["episode_title"] = episodeTitle.toStdString();
    // The secret is the only optional member; without one the key is left out, not sent as null.
    if (clientSecret)
        body["client_secret"] = clientSecret->toStdString();
    return body;
}

} // namespace kestrune
