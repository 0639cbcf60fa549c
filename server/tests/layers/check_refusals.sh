#!/usr/bin/env bash
# scripts/check-server-layers against small trees: each case adds one file to a sound tree and
# names the message the check must give (empty: the check must pass).
set -uo pipefail

CHECK="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

sound_tree() {
  rm -rf "$WORK/src" && mkdir -p "$WORK/src"/{base,acoustic,store,scoring,domain,http}
  echo '#pragma once' >"$WORK/src/base/problem.h"
  printf '#include "base/problem.h"\n' >"$WORK/src/store/ranking_store.h"
  printf '#include "base/problem.h"\n#include <Eigen/Core>\n' >"$WORK/src/acoustic/acoustic_model.h"
  printf '#include "base/problem.h"\n#include "acoustic/acoustic_model.h"\n#include <nlohmann/json.hpp>\n' >"$WORK/src/scoring/scorer.h"
  printf '#include "scorer.h"\n' >"$WORK/src/scoring/local_scorer.cpp"
  printf '#include "store/ranking_store.h"\n#include "scoring/scorer.h"\n#include "base/problem.h"\n' >"$WORK/src/domain/ranking.h"
  printf '#include "domain/ranking.h"\n#include "scoring/scorer.h"\n' >"$WORK/src/http/routes.h"
  printf '#include "routes.h"\n' >"$WORK/src/http/ranking_routes.cpp"
  printf '#include "http/routes.h"\n' >"$WORK/src/main.cpp"
}

failures=0
# file | its text | what the check must say
while IFS='|' read -r file text expected; do
  sound_tree
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$WORK/src/$file")"
    printf '%b' "$text" >"$WORK/src/$file"
  fi
  output="$("$CHECK" "$WORK/src" 2>&1)"
  code=$?
  if [[ -z $expected ]]; then
    ((code == 0)) || { echo "FAIL: ${file:-the sound tree} should pass: $output"; failures=$((failures + 1)); }
  elif ((code == 0)) || [[ $output != *"$expected"* ]]; then
    echo "FAIL: $file should fail with \"$expected\"; got ($code): $output"
    failures=$((failures + 1))
  fi
done <<'CASES'
||
store/account_store.cpp|#include "domain/ranking.h"\n|store/account_store.cpp:1: store includes domain/ranking.h from the domain layer above it
domain/captions.cpp|#include "base/problem.h"\n#include "http/routes.h"\n|domain/captions.cpp:2: domain includes http/routes.h from the http layer above it
base/text.h|#include "store/ranking_store.h"\n|base/text.h:1: base includes store/ranking_store.h from the store layer above it
store/scores.cpp|#include "scoring/scorer.h"\n|store/scores.cpp:1: store includes scoring/scorer.h from the scoring layer beside it
scoring/alignment.cpp|#include "scoring/scorer.h"\n#include "domain/ranking.h"\n|scoring/alignment.cpp:2: scoring includes domain/ranking.h from the domain layer above it
scoring/azure_scorer.cpp|#include "http/request_body.h"\n|scoring/azure_scorer.cpp:1: scoring includes http/request_body.h from the http layer above it
scoring/local_scorer.h|#include "problem.h"\n|scoring/local_scorer.h:1: includes problem.h by a bare name
scorer.h|#pragma once\n|scorer.h: belongs in a layer's folder
scoring/score_store.cpp|#include <SQLiteCpp/Database.h>\n|scoring/score_store.cpp:1: scoring includes <SQLiteCpp/Database.h>, which belongs to another layer
http/health_routes.cpp|#include "main.cpp"\n|http/health_routes.cpp:1: includes main.cpp by a bare name
domain/accounts.cpp|#include "ranking_store.h"\n|domain/accounts.cpp:1: includes ranking_store.h by a bare name
http/wire.cpp|#include "tools/json.h"\n|http/wire.cpp:1: includes tools/json.h, which is in no layer
tools/json.h|#pragma once\n|tools/json.h: the folder tools is no layer of the server
settings.cpp|#pragma once\n|settings.cpp: belongs in a layer's folder
domain/captions.h|#include <string>\n#include <nlohmann/json.hpp>\n|domain/captions.h:2: domain includes <nlohmann/json.hpp>, which belongs to another layer
domain/accounts.cpp|#include <SQLiteCpp/Statement.h>\n|domain/accounts.cpp:1: domain includes <SQLiteCpp/Statement.h>, which belongs to another layer
http/ranking_routes.cpp|#include <sqlite3.h>\n|http/ranking_routes.cpp:1: http includes <sqlite3.h>, which belongs to another layer
http/backend_server.cpp|#include <pqxx/pqxx>\n|http/backend_server.cpp:1: http includes <pqxx/pqxx>, which belongs to another layer
domain/ranking.cpp|#include <libpq-fe.h>\n|domain/ranking.cpp:1: domain includes <libpq-fe.h>, which belongs to another layer
store/postgres_database.cpp|#include <pqxx/pqxx>\n|
store/ranking_store.cpp|#include <SQLiteCpp/Database.h>\n#include <httplib.h>\n|store/ranking_store.cpp:2: store includes <httplib.h>, which belongs to another layer
acoustic/ctc_alignment.cpp|#include "scoring/scorer.h"\n|acoustic/ctc_alignment.cpp:1: acoustic includes scoring/scorer.h from the scoring layer above it
acoustic/model_files.cpp|#include <SQLiteCpp/Database.h>\n|acoustic/model_files.cpp:1: acoustic includes <SQLiteCpp/Database.h>, which belongs to another layer
scoring/neural_scorer.cpp|#include <Eigen/Dense>\n|scoring/neural_scorer.cpp:1: scoring includes <Eigen/Dense>, which belongs to another layer
CASES

if ((failures)); then
  echo "check_refusals: $failures cases failed"
  exit 1
fi
echo "check_refusals: every case as expected"
