# shellcheck shell=bash
# Sourced by scripts/test: a throwaway PostgreSQL server for the tests of the server's shared
# database. Its cluster lives in a 0700 folder under the given runtime folder, listens only on a
# Unix socket there (no TCP port, no system service) and trusts only whoever can reach that
# socket. initdb refuses to run as root: as root the cluster is run by the postgres user (made by
# Debian's postgresql package) or, failing that, by a system user made for it, in a temporary
# folder beside the runtime folder.
#
#   start_test_postgres RUNTIME   exports KESTRUNE_TEST_DATABASE_URL; returns non-zero on failure
#                                 (TEST_PG_SETTINGS: server options; by default fsync is off,
#                                 which a throwaway cluster does not need)
#   stop_test_postgres            stops it, if it was started

TEST_PG_DIR=""
TEST_PG_AS=()

start_test_postgres() {
  local runtime=$1 bin user
  bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"
  if [[ -z $bin || ! -x $bin/initdb ]]; then
    echo "scripts/test: PostgreSQL's initdb is missing (Debian package postgresql)" >&2
    return 1
  fi
  TEST_PG_AS=()
  TEST_PG_OWN_DIR=0
  if [[ $(id -u) -eq 0 ]]; then
    user=postgres
    if ! id -u "$user" >/dev/null 2>&1; then
      user=kestrune-test-pg
      id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || return 1
    fi
    # The server's user cannot enter the runtime folder (0700, with the anonymous PulseAudio
    # socket in it), and opening that folder to it would open it to every user: as root the
    # cluster gets a temporary folder of its own beside it, owned by that user.
    TEST_PG_DIR="$(mktemp -d "${runtime%/}-pg.XXXXXX")" || return 1
    TEST_PG_OWN_DIR=1
    chown "$user" "$TEST_PG_DIR"
    TEST_PG_AS=(runuser -u "$user" --)
  else
    TEST_PG_DIR="$runtime/pg"
    mkdir -p "$TEST_PG_DIR"
  fi
  chmod 700 "$TEST_PG_DIR"
  if ! "${TEST_PG_AS[@]}" "$bin/initdb" -D "$TEST_PG_DIR/data" -U kestrune -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$TEST_PG_DIR/initdb.log" 2>&1; then
    echo "scripts/test: initdb failed" >&2
    cat "$TEST_PG_DIR/initdb.log" >&2
    return 1
  fi
  TEST_PG_BIN="$bin"
  if ! "${TEST_PG_AS[@]}" "$bin/pg_ctl" -D "$TEST_PG_DIR/data" -l "$TEST_PG_DIR/server.log" -w -t 120 \
    -o "-c listen_addresses='' -k '$TEST_PG_DIR' ${TEST_PG_SETTINGS:--c fsync=off -c max_connections=200}" start >/dev/null; then
    echo "scripts/test: PostgreSQL did not start" >&2
    cat "$TEST_PG_DIR/server.log" >&2
    return 1
  fi
  export KESTRUNE_TEST_DATABASE_URL="postgresql:///postgres?host=$TEST_PG_DIR&user=kestrune"
}

stop_test_postgres() {
  if [[ -n ${TEST_PG_BIN:-} && -f $TEST_PG_DIR/data/postmaster.pid ]]; then
    "${TEST_PG_AS[@]}" "$TEST_PG_BIN/pg_ctl" -D "$TEST_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1
  fi
  if [[ ${TEST_PG_OWN_DIR:-0} == 1 ]]; then
    rm -rf "$TEST_PG_DIR"
  fi
  TEST_PG_BIN=""
  TEST_PG_OWN_DIR=0
}
