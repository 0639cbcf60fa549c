#!/usr/bin/env bash
# Installs the build's two packages' contents (components desktop and server) into a throw-away
# root, as cpack lays them out, then starts that installed program with an empty home folder: it
# must find its modules and its own server in lib/kestrune, start the server and reach "/health"
# by itself, and stop it again when it exits. As root the build tree is hidden from the program
# and it gets a network of its own, so neither the build tree's copies nor a server already on
# this machine's port can stand in for the installed ones.
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d /tmp/kestrune-install.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

ROOT="$WORK/root"
for component in desktop server; do
  DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr --component "$component" >>"$WORK/install.log"
done
for file in usr/bin/kestrune usr/lib/kestrune/kestrune-server \
            usr/lib/kestrune/libkestrune_web_engine.so usr/lib/kestrune/libkestrune_audio.so \
            usr/lib/kestrune/libkestrune_charts.so usr/lib/kestrune/libkestrune_network.so \
            usr/share/applications/kestrune.desktop usr/share/icons/hicolor/scalable/apps/kestrune.svg \
            usr/share/metainfo/org.kestrune.kestrune.metainfo.xml usr/share/man/man1/kestrune.1.gz \
            usr/share/doc/kestrune/copyright usr/share/doc/kestrune/changelog.gz \
            usr/bin/kestrune-server usr/share/man/man1/kestrune-server.1.gz \
            usr/share/doc/kestrune-server/copyright usr/share/doc/kestrune-server/examples/nginx-kestrune.conf \
            lib/systemd/system/kestrune-server@.service etc/kestrune/server.env; do
  [[ -e "$ROOT/$file" ]] || { echo "not installed: $file"; exit 1; }
done
grep -qx 'ExecStart=/usr/bin/kestrune-server' "$ROOT/lib/systemd/system/kestrune-server@.service" \
  || { echo "the installed unit does not start /usr/bin/kestrune-server"; exit 1; }
stray="$(find "$ROOT/usr/bin" -name '*.so'; find "$ROOT" -name '*.ttf')"
[[ -z "$stray" ]] || { echo "installed where they do not belong: $stray"; exit 1; }
# The program is started from the desktop package alone: the server package's copy is not beside it.
rm "$ROOT/usr/bin/kestrune-server"

mkdir -p "$WORK/home"
run=("$ROOT/usr/bin/kestrune" --check-local-server)
if [[ $(id -u) -eq 0 ]] && command -v ip >/dev/null && unshare --mount --net true 2>/dev/null; then
  build="$(cd "$BUILD" && pwd)"
  run=(unshare --mount --net sh -c 'ip link set lo up && mount -t tmpfs none "$0" && exec "$@"' "$build" "${run[@]}")
fi
status=0
output="$(cd "$WORK" && env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME="$WORK/home" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
  timeout 120 "${run[@]}" 2>"$WORK/stderr.log")" || status=$?
echo "$output"
if [[ $status -ne 0 || "$output" != *"Local server healthy (started by Kestrune)."* ]]; then
  echo "--- program output ---"; cat "$WORK/stderr.log"
  exit 1
fi
# Its data went to the application-data folder of that home.
[[ -d "$WORK/home/.local/share/Kestrune/Kestrune/server/data" ]] || { echo "no server data folder in the home"; exit 1; }
