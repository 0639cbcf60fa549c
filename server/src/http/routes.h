#pragma once

#include "http/http_server.h"
#include "store/model_files.h"

#include <functional>

namespace kestrune::server {

class Accounts;
class Assessor;
class Captions;
class Ranking;
class Scorer;
class SpeakerAudio;
class TakeComparer;

// The routes of each area; they read requests, call the domain and shape answers.
// scorer may be null: then scoring answers that no scorer is set up. model says where the
// pronunciation model's files stand.
void addHealthRoutes(HttpServer& http, Scorer* scorer, std::function<ModelStatus()> model);
void addContentRoutes(HttpServer& http, Captions& captions);
void addAssessmentRoutes(HttpServer& http, Assessor& assessor);
// Register and log-in may bring a guest's client_id and client_secret; its ranking entries then
// become the account's.
void addAccountRoutes(HttpServer& http, Accounts& accounts);
// Submissions under a registered learner's id, or as an account's entry, need that learner's bearer
// session; a guest's, the client_secret its id is claimed with. The board names no client id but
// that of an asking client_id, whose entry is then listed even past the cap.
void addRankingRoutes(HttpServer& http, Ranking& ranking, Accounts& accounts);
// GET /speaker-audio?video_id=&start_ms=&end_ms=: the speaker's own audio of the span as a WAV
// file (16 kHz, 16-bit, mono). POST /compare, a form of audio (the take), reference_text,
// video_id, start_ms and end_ms: the take against the speaker's audio of the span
// (comparisonJson). A bad id or span is 400 with its sentence; audio that cannot be had is 404.
void addSpeakerRoutes(HttpServer& http, SpeakerAudio& speakerAudio, TakeComparer& comparer);
// With testVideosDir set, the page plays that folder's <id>.webm and the folder is served too.
void addEmbedPage(HttpServer& http, const std::string& testVideosDir = {});

} // namespace kestrune::server
