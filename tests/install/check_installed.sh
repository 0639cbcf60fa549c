#!/usr/bin/env bash
# Installs the build into a throw-away prefix, then starts that installed program with an empty
# home folder: it must find its server beside it, start it and reach "/health" by itself, and
# stop it again when it exits.
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d /tmp/kestrune-install.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log"
for file in bin/kestrune bin/kestrune-server bin/libkestrune_web_engine.so bin/libkestrune_audio.so bin/libkestrune_charts.so \
            bin/libkestrune_network.so \
            share/applications/kestrune.desktop \
            share/icons/hicolor/scalable/apps/kestrune.svg share/metainfo/kestrune.metainfo.xml; do
  [[ -e "$WORK/prefix/$file" ]] || { echo "not installed: $file"; exit 1; }
done

mkdir -p "$WORK/home"
status=0
output="$(cd "$WORK" && env -i PATH=/usr/bin:/bin HOME="$WORK/home" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
  timeout 120 "$WORK/prefix/bin/kestrune" --check-local-server 2>"$WORK/stderr.log")" || status=$?
echo "$output"
if [[ $status -ne 0 || "$output" != *"Local server healthy (started by Kestrune)."* ]]; then
  echo "--- program output ---"; cat "$WORK/stderr.log"
  exit 1
fi
# Its data went to the application-data folder of that home.
[[ -d "$WORK/home/.local/share/Kestrune/Kestrune/server/data" ]] || { echo "no server data folder in the home"; exit 1; }
