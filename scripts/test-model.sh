# shellcheck shell=bash
# Sourced by scripts/test: the acoustic model's files for the tests, fetched once into a cache
# folder outside the build tree by the server's own fetcher, as a learner's machine gets them
# (checked against the hub's sizes and hashes; a folder that is complete is not fetched again).
#
#   fetch_test_model SERVER [DIR]   exports KESTRUNE_MODEL_DIR=DIR (default
#                                   ~/.cache/kestrune/models/facebook--wav2vec2-base-960h);
#                                   returns non-zero, with a sentence, on any failure

TEST_MODEL_REPO=facebook/wav2vec2-base-960h

fetch_test_model() {
  local server=$1
  local dir=${2:-${HOME}/.cache/kestrune/models/${TEST_MODEL_REPO/\//--}}
  mkdir -p "$dir" || return 1
  if ! KESTRUNE_MODEL=$TEST_MODEL_REPO "$server" --fetch-model "$dir"; then
    echo "scripts/test: could not fetch $TEST_MODEL_REPO into $dir" >&2
    return 1
  fi
  export KESTRUNE_MODEL_DIR="$dir"
}
