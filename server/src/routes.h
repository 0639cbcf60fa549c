#pragma once

#include <httplib.h>

namespace kestrune::server {

class AccountStore;
class CaptionSource;
class RankingStore;
class Scorer;
class ScoringGate;

// The routes of each area; they read requests, call the domain and shape answers.
// scorer may be null: then scoring answers that no scorer is set up.
void addHealthRoutes(httplib::Server& http, Scorer* scorer);
void addContentRoutes(httplib::Server& http, CaptionSource& captions);
void addAssessmentRoutes(httplib::Server& http, Scorer* scorer, ScoringGate& gate);
void addAccountRoutes(httplib::Server& http, AccountStore& accounts);
void addRankingRoutes(httplib::Server& http, RankingStore& ranking);
void addEmbedPage(httplib::Server& http);

} // namespace kestrune::server
