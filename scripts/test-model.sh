# shellcheck shell=bash
# Sourced by scripts/test: the acoustic model's files for the tests, fetched once from the model
# hub into a cache folder outside the build tree and checked against the hub's published sizes
# and hashes (the LFS sha256 for the weights, the git blob sha1 for the small files). A file
# that is already there and checks out is not fetched again; a download goes to a sibling
# temporary file and is renamed only once it checks out.
#
#   fetch_test_model [DIR]   exports KESTRUNE_MODEL_DIR=DIR (default
#                            ~/.cache/kestrune/models/facebook--wav2vec2-base-960h);
#                            returns non-zero, with a sentence, on any failure

TEST_MODEL_REPO=facebook/wav2vec2-base-960h
TEST_MODEL_FILES=(config.json preprocessor_config.json vocab.json model.safetensors)

test_model_file_ok() {
  local file=$1 size=$2 algo=$3 hash=$4 actual
  [[ -f $file && $(stat -c %s "$file") == "$size" ]] || return 1
  if [[ $algo == sha256 ]]; then
    actual="$(sha256sum "$file" | cut -d' ' -f1)"
  else
    actual="$( (printf 'blob %s\0' "$size"; cat "$file") | sha1sum | cut -d' ' -f1)"
  fi
  [[ $actual == "$hash" ]]
}

fetch_test_model() {
  local dir=${1:-${HOME}/.cache/kestrune/models/${TEST_MODEL_REPO/\//--}}
  local hub=https://huggingface.co listing name entry size algo hash
  mkdir -p "$dir" || return 1
  listing="$(curl -fsS --retry 3 -m 60 "$hub/api/models/$TEST_MODEL_REPO/tree/main")" || {
    echo "scripts/test: the model hub did not list $TEST_MODEL_REPO" >&2
    return 1
  }
  for name in "${TEST_MODEL_FILES[@]}"; do
    # One file's entry: its size and, for LFS files, the sha256 of its content.
    entry="$(python3 -c '
import json, sys
for f in json.loads(sys.argv[1]):
    if f.get("path") == sys.argv[2]:
        lfs = f.get("lfs")
        print(f["size"], "sha256" if lfs else "sha1", lfs["oid"] if lfs else f["oid"])
' "$listing" "$name")"
    if [[ -z $entry ]]; then
      echo "scripts/test: the model hub lists no $name for $TEST_MODEL_REPO" >&2
      return 1
    fi
    read -r size algo hash <<<"$entry"
    test_model_file_ok "$dir/$name" "$size" "$algo" "$hash" && continue
    echo "scripts/test: fetching $TEST_MODEL_REPO/$name ($size bytes)"
    curl -fsSL --retry 3 -C - -o "$dir/$name.part" "$hub/$TEST_MODEL_REPO/resolve/main/$name" || {
      echo "scripts/test: could not fetch $name of $TEST_MODEL_REPO" >&2
      return 1
    }
    if ! test_model_file_ok "$dir/$name.part" "$size" "$algo" "$hash"; then
      rm -f "$dir/$name.part"
      echo "scripts/test: $name of $TEST_MODEL_REPO does not match the hub's size and hash" >&2
      return 1
    fi
    mv -f "$dir/$name.part" "$dir/$name" || return 1
  done
  export KESTRUNE_MODEL_DIR="$dir"
}
